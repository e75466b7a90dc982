-- wrk script for bench/load_bench.sh: every thread walks the same list of
-- API requests, reads and an update, with the sign-in cookie.
local cookie = os.getenv("LOAD_COOKIE")
local update = '{"name":"load-1","host":"127.0.0.1","port":22,"ssh_user":"u",' ..
               '"wake_timeout_seconds":60,"wake_check_interval_seconds":5}'
local mix = {
  {"GET", "/api/machines"},
  {"GET", "/api/machines/3"},
  {"GET", "/api/sync-pairs"},
  {"GET", "/api/sync-pairs/2"},
  {"GET", "/api/ssh-keys"},
  {"GET", "/api/jobs?limit=50"},
  {"GET", "/api/jobs?status=success&limit=20&offset=10"},
  {"GET", "/api/jobs/7"},
  {"GET", "/api/jobs/7/log?limit=100"},
  {"GET", "/api/auth/me"},
  {"GET", "/api/settings/pubkey"},
  {"PUT", "/api/machines/1", update},
  {"GET", "/health"},
}
local requests = {}
init = function()
  -- A header table of our own replaces wrk's defaults, Host included.
  local host = wrk.host .. ":" .. wrk.port
  for i, r in ipairs(mix) do
    local headers = {["Host"] = host, ["Cookie"] = cookie}
    if r[3] then headers["Content-Type"] = "application/json" end
    requests[i] = wrk.format(r[1], r[2], headers, r[3])
  end
end
local n = 0
request = function()
  n = n % #requests + 1
  return requests[n]
end
