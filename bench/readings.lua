-- wrk script: hour-meter readings (POST /api/maintenance/equipment/{id}/horimeter) over a
-- seeded fleet (bench/seed_fleet.py). Each wrk thread owns every THREADS-th equipment and
-- raises its reading by STEP hours per request, so with 250-hour plans every few readings
-- cross a milestone: a pre-alert, then a preventive work order (and, for half the plans, a
-- material request).
-- Usage: wrk -t4 ... -s bench/readings.lua URL -- TOKEN FIRST_ID COUNT [STEP=30] [THREADS=4]
local counter = 0

function setup(thread)
  thread:set("tid", counter)
  counter = counter + 1
end

function init(args)
  if args[1] == nil or args[3] == nil then
    error("readings.lua needs: -- TOKEN FIRST_ID COUNT [STEP] [THREADS]")
  end
  token = args[1]
  first = tonumber(args[2])
  count = tonumber(args[3])
  step = tonumber(args[4] or "30")
  threads = tonumber(args[5] or "4")
  values = {}
  index = tid
  headers = {["Authorization"] = "Bearer " .. token, ["Content-Type"] = "application/json"}
end

function request()
  local id = first + index
  index = index + threads
  if index >= count then index = tid end
  values[id] = (values[id] or 0) + step
  local body = '{"new_value":' .. values[id] .. ',"recorded_by":"bench"}'
  return wrk.format("POST", "/api/maintenance/equipment/" .. id .. "/horimeter", headers, body)
end
