#!/usr/bin/env bash
# "orvik -source" of a 1 GiB file from a local vsftpd (anonymous, passive and active mode)
# against "curl -s -o /dev/null" of the same URL: throughput of each (best of seven runs) and
# orvik's peak memory. The goals: at least 0.8 times curl's throughput and a peak below 64 MB.
#
# Usage: tools/bench/ftp_source_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require ftp_source_bench /usr/sbin/vsftpd curl /usr/bin/time

work=$(mktemp -d)
chmod 755 "$work"
trap bench_cleanup EXIT

port=$(bench_free_port)
mkdir -p "$work/root" "$work/empty"
size=1073741824
truncate -s $size "$work/root/big.bin"
chmod 644 "$work/root/big.bin"
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
anon_root=$work/root
local_enable=NO
write_enable=NO
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
connect_from_port_20=NO
xferlog_enable=NO
syslog_enable=NO
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" >/dev/null 2>&1 &
server_pid=$!
bench_wait_for "ftp://127.0.0.1:$port/"
url="ftp://127.0.0.1:$port/big.bin"

status=0
for mode in passive active; do
  if [ $mode = passive ]; then curl_mode=(); orvik_mode=(-ftp.use-passive 1)
  else curl_mode=(--ftp-port 127.0.0.1); orvik_mode=(-ftp.use-passive 0); fi
  read -r curl_s curl_kb curl_cpu < <(bench_measure_cpu 7 curl -s "${curl_mode[@]}" -o /dev/null "$url")
  read -r orvik_s orvik_kb orvik_cpu < <(bench_measure_cpu 7 "$orvik" "${orvik_mode[@]}" -source "$url")
  # Correctness: the bytes and their count.
  got=$("$orvik" "${orvik_mode[@]}" -source "$url" | wc -c)
  [ "$got" -eq $size ] || { echo "ftp_source_bench: orvik wrote $got bytes of $size"; exit 1; }
  echo "$mode mode:"
  awk -v s=$size -v c="$curl_s" -v o="$orvik_s" -v okb="$orvik_kb" -v ckb="$curl_kb" \
      -v cc="$curl_cpu" -v oc="$orvik_cpu" 'BEGIN {
    ct = s / c / 1048576; ot = s / o / 1048576
    printf "  curl:  %.2f s  %.0f MiB/s  peak %.1f MB  cpu %.2f s\n", c, ct, ckb / 1024, cc
    printf "  orvik: %.2f s  %.0f MiB/s  peak %.1f MB  cpu %.2f s\n", o, ot, okb / 1024, oc
    printf "  ratio: %.2f of curl (goal >= 0.80); peak %s 64 MB\n", ot / ct, okb / 1024 < 64 ? "below" : "NOT below"
    exit !(ot / ct >= 0.8 && okb / 1024 < 64)
  }' || status=1
done
exit $status
