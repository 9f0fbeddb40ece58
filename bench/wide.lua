-- Wide read mix: one list route of each area beyond maintenance (purchase orders, employees,
-- one employee's tool loans, inventory counts, the MTTR indicator over the seeded history),
-- in turn over every tenant (STATE_DIR/wide.txt: "token path" lines, written by the seed).
--   wrk -t4 -c64 -d15s -s bench/wide.lua URL -- STATE_DIR
local reqs, idx = {}, 0

function init(args)
  local fh = assert(io.open((args[1] or ".") .. "/wide.txt", "r"))
  for line in fh:lines() do
    local tok, path = line:match("^(%S+)%s+(%S+)")
    if tok then
      reqs[#reqs + 1] = wrk.format("GET", path, { ["Authorization"] = "Bearer " .. tok, ["Accept"] = "application/json" })
    end
  end
  fh:close()
  assert(#reqs > 0, "no routes")
end

function request()
  idx = idx % #reqs + 1
  return reqs[idx]
end

dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "result.lua")
