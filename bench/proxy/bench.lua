-- wrk script for bench/proxy/run: GET one file with "Accept-Encoding: gzip" on every request,
-- and one summary line that the runner parses. Status errors are answers >= 400; socket
-- errors (connect, read, write, timeout) are counted apart by wrk.
wrk.method = "GET"
wrk.headers["Accept-Encoding"] = "gzip"

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d seconds=%.2f rps=%.0f errors=%d status=%d connect=%d read=%d write=%d timeout=%d p50_ms=%.2f p99_ms=%.2f mb_per_s=%.1f\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    e.connect + e.read + e.write + e.timeout + e.status, e.status, e.connect, e.read, e.write,
    e.timeout, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.bytes / (summary.duration / 1e6) / 1e6))
end
