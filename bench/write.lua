-- wrk script: POST /api/sync/bulk with an empty batch as the bench's user. A small API
-- write with no hot row: the pipeline's session lookup and the committed audit row.
-- Usage: wrk ... -s bench/write.lua URL -- TOKEN [keyed]
local counter = 0
local keyed = false
local prefix = ""

function setup(thread)
  thread:set("tid", tostring(math.random(1, 1e9)))
end

function init(args)
  if args[1] == nil or args[1] == "" then
    error("write.lua needs the token: wrk ... -s bench/write.lua URL -- TOKEN [keyed]")
  end
  keyed = args[2] == "keyed" or KEYED == true
  prefix = "bench-" .. (tid or tostring(math.random(1, 1e9))) .. "-"
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["Authorization"] = "Bearer " .. args[1]
  wrk.body = '{"requests":[]}'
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
