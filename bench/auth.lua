-- wrk script: sends every request with "Authorization: Bearer <token>".
-- Usage: wrk ... -s bench/auth.lua URL -- TOKEN
function init(args)
  if args[1] == nil or args[1] == "" then
    error("auth.lua needs the token: wrk ... -s bench/auth.lua URL -- TOKEN")
  end
  wrk.headers["Authorization"] = "Bearer " .. args[1]
end

dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "result.lua")
