-- The same write as logout.lua, each request with a fresh X-Idempotency-Key.
KEYED = true
dofile("bench/logout.lua")
