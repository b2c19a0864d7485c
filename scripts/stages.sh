# Sourced by the set-up and test scripts: `stage NAME` announces a stage and
# prints how long the previous one took, so that growth is visible in CI logs.
stage() {
  local now
  now=$(date +%s)
  [ -z "${stage_name:-}" ] || echo "== $stage_name took $((now - stage_start)) s"
  stage_name=$1
  stage_start=$now
  echo "== $1 ($(date +%T))"
}
