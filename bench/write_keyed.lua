-- The same write as write.lua, each request with a fresh X-Idempotency-Key.
KEYED = true
dofile("bench/write.lua")
