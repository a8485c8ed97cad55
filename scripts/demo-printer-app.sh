#!/usr/bin/env bash
# The printer application in one command: sets up and builds, starts
# qv-printer-app on a free 127.0.0.1 port with its state, spool and log in a
# scratch directory, and a stand-in network printer (raw socket, port 9100
# style) on 127.0.0.1 that keeps what it receives. Adds the printer "QV" with
# the qvpdl driver, prints the bundled test chart through IPP (ipptool
# Print-Job) as PDF and one page of it as JPEG, waits for both jobs, and writes
# to out/:
#   printer-app-job-N.qvpdl        the bytes of the printer's connection N
#   printer-app-pdf-page-N.png     the decoded pages of the PDF job
#   printer-app-jpeg-page-N.png    the decoded page of the JPEG job
#   printer-app-page.png           the printer's web page (headless Chromium)
# Then stops everything it started and removes the scratch directory.
#
# QV_DEMO_SKIP_BUILD=1 skips setup and build; BUILD_DIR names the build tree
# (default build); QV_DEMO_OUT the output directory (default out).
set -euo pipefail
cd "$(dirname "$0")/.."

readonly name="demo-printer-app"
readonly start_seconds=30
readonly job_seconds=120
readonly stop_seconds=15

fail() {
  echo "$name: $*" >&2
  exit 1
}

if [ "${QV_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/setup.sh
  bash scripts/build.sh
fi
SECONDS=0
build_dir="$(realpath "${BUILD_DIR:-build}")"
out="${QV_DEMO_OUT:-out}"
app="$build_dir/printerapp/qv-printer-app"
filter="$build_dir/qv_rastertogdi"
decoder="$build_dir/tools/qvpdl-decode"
ppd="$PWD/ppd/qv_rastertogdi.ppd"
helper=(python3 "$PWD/scripts/demo_printer_app.py")
for program in "$app" "$filter" "$decoder"; do
  [ -x "$program" ] || fail "$program is missing: build first (bash scripts/build.sh)"
done
for tool in gs ipptool chromium python3 curl; do
  command -v "$tool" >/dev/null || fail "$tool is not installed: run bash scripts/setup.sh"
done
mkdir -p "$out"
out="$(realpath "$out")"
rm -f "$out"/printer-app-*

# A short path under /tmp: the server's control socket lives inside it.
scratch="$(mktemp -d /tmp/qv-demo.XXXXXX)"
server_pid=""
printer_pid=""

# Ends `pid` with SIGTERM (SIGKILL after stop_seconds); true when it ended by itself.
stop_process() {
  local pid="$1" waited=0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge $((stop_seconds * 10)) ]; then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$pid" 2>/dev/null || true
}

server_stop="not started"
stop_all() {
  if [ -n "$server_pid" ]; then
    if stop_process "$server_pid"; then
      server_stop="ended on SIGTERM"
    else
      server_stop="did not end within ${stop_seconds}s of SIGTERM and was killed"
    fi
    server_pid=""
  fi
  if [ -n "$printer_pid" ]; then
    stop_process "$printer_pid" || true
    printer_pid=""
  fi
  rm -f "$out"/printer-app-job-*.qvpdl.part
  if [ -n "$scratch" ]; then
    rm -rf "$scratch"
    scratch=""
  fi
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server's own words, for a failure message.
server_logs() {
  echo "---- server output"
  tail -n 20 "$scratch/server.out" 2>/dev/null || true
  echo "---- server log (last lines)"
  tail -n 30 "$scratch/app.log" 2>/dev/null || true
}

fail_with_logs() {
  {
    echo "$name: $*"
    server_logs
  } >&2
  exit 1
}

# ---- the server, as tests/e2e/PrinterAppHarness.cpp starts it
port="$("${helper[@]}" free-port)"
mkdir -m 0700 "$scratch/state"
env -u STATE_DIRECTORY STATE_DIRECTORY="$scratch/state" QV_PRINTER_APP_FILTER="$filter" \
  QV_PRINTER_APP_PPD="$ppd" \
  "$app" server -o "server-port=$port" -o listen-hostname=127.0.0.1 \
  -o "spool-directory=$scratch/spool" -o "log-file=$scratch/app.log" -o log-level=info \
  -o server-options=no-tls </dev/null >"$scratch/server.out" 2>&1 &
server_pid=$!
for ((tries = 0; ; tries++)); do
  kill -0 "$server_pid" 2>/dev/null || fail_with_logs "qv-printer-app ended at start"
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  [ "$tries" -lt $((start_seconds * 10)) ] ||
    fail_with_logs "qv-printer-app does not answer on port $port after ${start_seconds}s"
  sleep 0.1
done

# ---- the stand-in network printer
"${helper[@]}" printer "$out" printer-app-job "$scratch/printer.port" &
printer_pid=$!
for ((tries = 0; ; tries++)); do
  [ -s "$scratch/printer.port" ] && break
  kill -0 "$printer_pid" 2>/dev/null || fail "the stand-in printer ended at start"
  [ "$tries" -lt 100 ] || fail "the stand-in printer did not start within 10s"
  sleep 0.1
done
printer_port="$(cat "$scratch/printer.port")"

# ---- the printer, added as an administrator would. In a sanitizer build,
# PAPPL's own command line client leaks what it parsed; that is not ours.
lsan_options="${LSAN_OPTIONS:-}:suppressions=$PWD/tests/e2e/printer-app.lsan.supp"
if ! LSAN_OPTIONS="$lsan_options" STATE_DIRECTORY="$scratch/state" "$app" add -d QV -m qvpdl \
  -v "socket://127.0.0.1:$printer_port" -o "printer-uri=ipp://127.0.0.1:$port/ipp/system" \
  >"$scratch/add.out" 2>&1; then
  cat "$scratch/add.out" >&2
  fail_with_logs "qv-printer-app add failed"
fi
printer_uri="ipp://127.0.0.1:$port/ipp/print/QV"

# ---- the documents: the test chart as PDF, its photo page as a 150 dpi JPEG
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$scratch/testchart.pdf" \
  samples/testchart.ps >"$scratch/gs.log" 2>&1 ||
  fail "Ghostscript could not write the test chart as PDF: $(cat "$scratch/gs.log")"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r150 -sPageList=4 \
  -sOutputFile="$scratch/testchart-photo.jpg" samples/testchart.ps >"$scratch/gs.log" 2>&1 ||
  fail "Ghostscript could not write the test chart's photo page as JPEG: $(cat "$scratch/gs.log")"

cat >"$scratch/print-job.test" <<'EOF'
{
  NAME "Print-Job"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name demo
  ATTR name job-name "$job_name"
  ATTR mimeMediaType document-format $format
  FILE "$file"
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
}
EOF
cat >"$scratch/get-job.test" <<'EOF'
{
  NAME "Get-Job-Attributes"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name demo
  STATUS successful-ok
}
EOF

# The value of attribute $2 in ipptool -v output $1.
attribute() {
  sed -n "s/^[[:space:]]*$2 ([^)]*) = //p" <<<"$1" | head -n 1
}

# Prints `file` as `format` and waits until the job ends and the printer has
# the connection it came on (number `connection`). Sets job_id, job_pages.
print_and_wait() {
  local file="$1" format="$2" connection="$3" result state tries
  result="$(ipptool -tv -d "job_name=$(basename "$file")" -d "format=$format" -d "file=$file" \
    "$printer_uri" "$scratch/print-job.test" 2>&1)" ||
    fail_with_logs "ipptool Print-Job of $(basename "$file") failed: $result"
  job_id="$(attribute "$result" job-id)"
  [ -n "$job_id" ] || fail_with_logs "Print-Job of $(basename "$file") gave no job id: $result"
  for ((tries = 0; ; tries++)); do
    result="$(ipptool -tv -d "job_id=$job_id" "$printer_uri" "$scratch/get-job.test" 2>&1)" ||
      fail_with_logs "ipptool Get-Job-Attributes of job $job_id failed: $result"
    state="$(attribute "$result" job-state)"
    case "$state" in
      completed) break ;;
      canceled | aborted)
        fail_with_logs "job $job_id ($(basename "$file")) ended $state:" \
          "$(attribute "$result" job-state-message)" ;;
    esac
    [ "$tries" -lt $((job_seconds * 5)) ] ||
      fail_with_logs "job $job_id ($(basename "$file")) not done after ${job_seconds}s (state $state)"
    sleep 0.2
  done
  job_pages="$(attribute "$result" job-impressions-completed)"
  for ((tries = 0; ; tries++)); do
    [ -e "$out/printer-app-job-$connection.qvpdl" ] && break
    [ "$tries" -lt 300 ] ||
      fail_with_logs "job $job_id completed, but the printer has not received its stream"
    sleep 0.1
  done
}

# Decodes stream $1 into out/printer-app-$2-page-N.png; sets decoded_pages.
write_previews() {
  local stream="$1" kind="$2" previews="$scratch/previews-$2" png number
  "$decoder" -q --png "$previews" "$stream" >"$scratch/decode.log" 2>&1 ||
    fail "qvpdl-decode could not decode $stream: $(cat "$scratch/decode.log")"
  decoded_pages=0
  for png in "$previews"/page-*.png; do
    [ -e "$png" ] || continue
    number=$((10#$(basename "$png" .png | sed 's/^page-//')))
    mv "$png" "$out/printer-app-$kind-page-$number.png"
    decoded_pages=$((decoded_pages + 1))
  done
  [ "$decoded_pages" -gt 0 ] || fail "$stream holds no page"
}

# One after the other: PAPPL keeps the device open while more jobs wait, so
# jobs sent together could share one connection.
print_and_wait "$scratch/testchart.pdf" application/pdf 1
pdf_job="$job_id" pdf_impressions="$job_pages"
print_and_wait "$scratch/testchart-photo.jpg" image/jpeg 2
jpeg_job="$job_id" jpeg_impressions="$job_pages"
[ ! -e "$out/printer-app-job-3.qvpdl" ] || fail "the printer received more connections than jobs"

write_previews "$out/printer-app-job-1.qvpdl" pdf
pdf_pages="$decoded_pages"
write_previews "$out/printer-app-job-2.qvpdl" jpeg
jpeg_pages="$decoded_pages"

# ---- the printer's web page
page_url="http://127.0.0.1:$port/QV/"
status="$(curl -s -o /dev/null -w '%{http_code}' "$page_url")" || status="none"
[ "$status" = 200 ] || fail_with_logs "$page_url answers HTTP $status"
mkdir "$scratch/home"
if ! HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_CACHE_HOME="$scratch/home/.cache" timeout 60 chromium --headless --no-sandbox \
  --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$scratch/chromium" \
  --window-size=1280,1000 --screenshot="$out/printer-app-page.png" "$page_url" \
  </dev/null >"$scratch/chromium.log" 2>&1 || [ ! -s "$out/printer-app-page.png" ]; then
  tail -n 20 "$scratch/chromium.log" >&2
  fail "headless Chromium could not take a screenshot of $page_url"
fi

stop_all
pdf_bytes="$(stat -c %s "$out/printer-app-job-1.qvpdl")"
jpeg_bytes="$(stat -c %s "$out/printer-app-job-2.qvpdl")"
cat <<EOF
$name: done in ${SECONDS}s; the server $server_stop, the scratch directory is removed.
  job $pdf_job  testchart.pdf (application/pdf): completed, impressions: $pdf_impressions
        -> $out/printer-app-job-1.qvpdl ($pdf_bytes bytes), pages decoded: $pdf_pages
           $out/printer-app-pdf-page-1.png ... $out/printer-app-pdf-page-$pdf_pages.png
  job $jpeg_job  testchart-photo.jpg (image/jpeg, page 4 at 150 dpi): completed, impressions: $jpeg_impressions
        -> $out/printer-app-job-2.qvpdl ($jpeg_bytes bytes), pages decoded: $jpeg_pages
           $out/printer-app-jpeg-page-1.png
  the printer's web page ($page_url): $out/printer-app-page.png
EOF
