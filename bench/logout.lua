-- wrk script: POST /api/admin/auth/logout of the bench's own token (answers 200 every
-- time: revoking a revoked session is still "ok"). A plain API write: one lookup, one
-- update, one commit, plus the request audit row.
-- Usage: wrk ... -s bench/logout.lua URL -- TOKEN [keyed]
local counter = 0
local keyed = false
local prefix = ""

function setup(thread)
  thread:set("tid", tostring(math.random(1, 1e9)))
end

function init(args)
  if args[1] == nil or args[1] == "" then
    error("logout.lua needs the token: wrk ... -s bench/logout.lua URL -- TOKEN [keyed]")
  end
  keyed = args[2] == "keyed" or KEYED == true
  prefix = "bench-" .. (tid or tostring(math.random(1, 1e9))) .. "-"
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["Authorization"] = "Bearer " .. args[1]
  wrk.body = '{"token":"' .. args[1] .. '"}'
end

-- With "keyed", every request carries a fresh X-Idempotency-Key, so each one runs and
-- stores its answer: the cost of the idempotency layer on a first-time write.
function request()
  if not keyed then
    return wrk.format()
  end
  counter = counter + 1
  local headers = {}
  for k, v in pairs(wrk.headers) do headers[k] = v end
  headers["X-Idempotency-Key"] = prefix .. counter
  return wrk.format(nil, nil, headers)
end
