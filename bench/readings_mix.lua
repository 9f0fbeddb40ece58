-- Write mix: POST /api/maintenance/equipment/{id}/horimeter with increasing readings. Line i
-- of STATE_DIR/equipment.txt ("token id current" lines, refreshed before every run) belongs
-- to wrk thread i mod NTHREADS, which walks its equipment round-robin adding STEP hours, so
-- one equipment's readings always increase. KEYED=1 sends a fresh X-Idempotency-Key with
-- every request (the keyed write mix).
--   wrk -t4 -c64 -d15s -s bench/readings_mix.lua URL -- STATE_DIR NTHREADS [STEP] [KEYED]
local counter = 0
function setup(thread)
  thread:set("tid", counter)
  counter = counter + 1
end

local eqs, k, step, keyed, sent = {}, 0, 5, false, 0

function init(args)
  local nthreads = tonumber(args[2] or "1")
  step = tonumber(args[3] or "5")
  keyed = args[4] == "1"
  local me = tid or 0
  local fh = assert(io.open((args[1] or ".") .. "/equipment.txt", "r"))
  local i = 0
  for line in fh:lines() do
    local tok, id, cur = line:match("^(%S+)%s+(%d+)%s+(%S+)")
    if tok then
      if i % nthreads == me then
        eqs[#eqs + 1] = {
          path = "/api/maintenance/equipment/" .. id .. "/horimeter",
          headers = { ["Authorization"] = "Bearer " .. tok, ["Content-Type"] = "application/json",
                      ["Accept"] = "application/json" },
          value = tonumber(cur),
        }
      end
      i = i + 1
    end
  end
  fh:close()
  assert(#eqs > 0, "thread " .. me .. " owns no equipment")
  math.randomseed(os.time() * 100 + me)
  prefix = string.format("bench-%d-%d-%d-", os.time(), me, math.random(1, 1e9))
end

function request()
  k = k % #eqs + 1
  local e = eqs[k]
  e.value = e.value + step
  if keyed then
    sent = sent + 1
    e.headers["X-Idempotency-Key"] = prefix .. sent
  end
  return wrk.format("POST", e.path, e.headers, string.format('{"new_value": %.2f, "recorded_by": "bench"}', e.value))
end

dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "result.lua")
