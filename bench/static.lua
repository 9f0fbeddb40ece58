-- GET of the given paths in turn, without any header of its own: /health, and the saved list
-- answers served as static files (the transfer limit of the list routes).
--   wrk -t4 -c64 -d15s -s bench/static.lua URL -- PATH [PATH...]
local reqs, idx = {}, 0

function init(args)
  for _, p in ipairs(args) do
    reqs[#reqs + 1] = wrk.format("GET", p, { ["Accept"] = "application/json" })
  end
  assert(#reqs > 0, "no paths")
end

function request()
  idx = idx % #reqs + 1
  return reqs[idx]
end

dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "result.lua")
