-- wrk: every request is a CORS preflight.
wrk.method = "OPTIONS"
