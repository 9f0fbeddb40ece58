-- Login mix: POST /api/admin/auth/login over the seeded users (STATE_DIR/users.txt,
-- "username password" lines): one password hash and one new session row per request.
--   wrk -t4 -c64 -d15s -s bench/login.lua URL -- STATE_DIR
local reqs, idx = {}, 0

function init(args)
  local fh = assert(io.open((args[1] or ".") .. "/users.txt", "r"))
  for line in fh:lines() do
    local user, password = line:match("^(%S+)%s+(%S+)")
    if user then
      reqs[#reqs + 1] = wrk.format("POST", "/api/admin/auth/login",
        { ["Content-Type"] = "application/json", ["Accept"] = "application/json" },
        string.format('{"username": "%s", "password": "%s"}', user, password))
    end
  end
  fh:close()
  assert(#reqs > 0, "no users")
end

function request()
  idx = idx % #reqs + 1
  return reqs[idx]
end

dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "result.lua")
