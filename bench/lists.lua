-- Read mix: the equipment list and the work-order list (limit 100) in turn, over every
-- tenant's bearer token (STATE_DIR/tokens.txt, written by the seed). WHICH "fleet" or
-- "workorders" asks one of the two lists alone.
--   wrk -t4 -c64 -d15s -s bench/lists.lua URL -- STATE_DIR [WHICH]
local reqs, idx = {}, 0
local FLEET, WORKORDERS = "/api/maintenance/equipment/list", "/api/maintenance/api/work-orders?limit=100"
local PATHS = { FLEET, WORKORDERS }

function init(args)
  if args[2] == "fleet" then PATHS = { FLEET } elseif args[2] == "workorders" then PATHS = { WORKORDERS } end
  local fh = assert(io.open((args[1] or ".") .. "/tokens.txt", "r"))
  for tok in fh:lines() do
    if #tok > 0 then
      for _, p in ipairs(PATHS) do
        reqs[#reqs + 1] = wrk.format("GET", p, { ["Authorization"] = "Bearer " .. tok, ["Accept"] = "application/json" })
      end
    end
  end
  fh:close()
  assert(#reqs > 0, "no tokens")
end

function request()
  idx = idx % #reqs + 1
  return reqs[idx]
end

dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "result.lua")
