#!/usr/bin/env bash
# A short demonstration against freshly started hosts: each call the interface would make, with
# the host's reply, in both modes. Run after building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
BUNDLES="$BUILD/bundles"
CTL="$BUILD/tools/lumaveil-ctl"
for f in "$CTL" "$BUNDLES/helper/Lumaveil.app/Contents/MacOS/lumaveil-host"; do
  [[ -x $f ]] || { echo "demo: $f is missing; build the default preset first" >&2; exit 1; }
done

WORK=$(mktemp -d)
HOST_PID=""
LISTEN_PID=""
cleanup() {
  [[ -n $LISTEN_PID ]] && kill "$LISTEN_PID" 2>/dev/null || true
  [[ -n $HOST_PID ]] && kill "$HOST_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  # The helper daemon outlives its host, as a launchd daemon does; the demo's go with the demo.
  pkill -KILL -f -- "--system-root $WORK/" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# start_host MODE NAME [host options...]: starts a host in its own system root.
start_host() {
  local mode=$1 name=$2
  shift 2
  ROOT="$WORK/$name/system"
  SOCKET="$ROOT/var/run/lumaveil-host.sock"
  mkdir -p "$WORK/$name"
  "$BUNDLES/$mode/Lumaveil.app/Contents/MacOS/lumaveil-host" --system-root "$ROOT" "$@" \
    >"$WORK/$name/stdout" 2>"$WORK/$name/stderr" &
  HOST_PID=$!
  for _ in $(seq 100); do
    grep -q "serving channels" "$WORK/$name/stderr" 2>/dev/null && break
    sleep 0.05
  done
  echo "## $(grep "serving channels" "$WORK/$name/stderr")"
}

# call CHANNEL METHOD [ARGS...]: one call, printed with its reply.
call() {
  echo "> $*"
  local status=0
  "$CTL" --socket "$SOCKET" call "$@" || status=$?
  [[ $status -eq 0 ]] || echo "  (exit status $status)"
}

stop_host() {
  call app quit
  wait "$HOST_PID" && echo "## host ended with status 0"
  HOST_PID=""
  echo "## the host's standard output:"
  sed 's/^/   | /' "$WORK/$1/stdout"
  echo
}

echo "# The channels, the application events and quitting"
start_host helper basics
call vpn print message="Hello from the interface"
call vpn get_tunnel_version
call vpn Print
echo "> (a malformed call: trailing bytes after the arguments)"
python3 - "$SOCKET" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
channel = b"com.lumaveil.app/vpn"
body = bytes([1]) + struct.pack("<I", 7) + struct.pack("<H", len(channel)) + channel
body += bytes([7, 5]) + b"print" + bytes([0, 0x42])
s.sendall(struct.pack("<I", len(body)) + body)
head = s.recv(4); n = struct.unpack("<I", head)[0]; reply = b""
while len(reply) < n: reply += s.recv(n - len(reply))
env = reply[5:]
def text(buf, at):  # a string of the standard codec with a one-byte size
    assert buf[at] == 7
    size = buf[at + 1]
    return buf[at + 2:at + 2 + size].decode(), at + 2 + size
code, at = text(env, 1)
message, at = text(env, at)
print('{"error":{"code":"%s","message":"%s","details":null}}' % (code, message))
PY
call app closeWindow
call app windows
call app reopen
call app windows
"$CTL" --socket "$SOCKET" listen >"$WORK/basics/links" &
LISTEN_PID=$!
sleep 0.2
call app openURL url=https://go.lumaveil.com/open?invite=42
sleep 0.2
kill "$LISTEN_PID"; wait "$LISTEN_PID" 2>/dev/null || true; LISTEN_PID=""
echo "## what a listening interface received:"
sed 's/^/   | /' "$WORK/basics/links"
stop_host basics

if [[ -x "$BUNDLES/packet-tunnel/Lumaveil.app/Contents/PlugIns/PacketTunnel.appex/Contents/MacOS/PacketTunnel" ]]; then
  echo "# Packet-tunnel mode"
  start_host packet-tunnel tunnel
  echo "## (no VPN profile exists before the first \"access\": the manager stores each setting and"
  echo "##  the call is answered by its 5-second timer)"
  call vpn set_token app=lumaveil uid=1001 token=demo-secret device=laptop version=1.0.0
  call vpn set_hive ip=203.0.113.7 port=443 hive=eu-1
  call vpn set_force_routing state=on
  call vpn init app=lumaveil device_name=demo device_brand=Linux device_model=VM device_os_version=12
  call vpn access
  call vpn on tlsMode=1 dnsMode=doh useProxy=
  for _ in $(seq 20); do
    [[ $("$CTL" --socket "$SOCKET" call vpn get_stat) == '{"result":true}' ]] && break
    sleep 0.1
  done
  call vpn get_stat
  call vpn set_rule rules='^(mail|chat)\.'
  call vpn off
  sleep 0.5
  echo "## the extension's journal:"
  sed 's/^/   | /' "$ROOT/var/log/packet-tunnel.journal" 2>/dev/null || echo "   | (none)"
  stop_host tunnel
fi

if [[ -x "$BUNDLES/helper/Lumaveil.app/Contents/Library/LaunchServices/com.lumaveil.mac.helper" ]]; then
  echo "# Helper mode (the helper is installed on first use)"
  start_host helper helper
  call vpn set_token app=lumaveil uid=1001 token=demo-secret device=laptop version=1.0.0
  call vpn set_hive ip=203.0.113.7 port=443 hive=eu-1
  call vpn set_force_routing state=on
  call vpn init app=lumaveil device_name=demo device_brand=Linux device_model=VM device_os_version=12
  call vpn access
  call vpn on tlsMode=1 dnsMode=doh
  call vpn get_stat
  call vpn set_rule rules='^(mail|chat)\.'
  call vpn off
  touch "$WORK/installer.pkg"
  call update inAppUpdate installerPath="$WORK/installer.pkg"
  call update inAppUpdate installerPath=relative/installer.pkg
  echo "## the helper's journal:"
  sed 's/^/   | /' "$ROOT/var/log/com.lumaveil.mac.helper.journal" 2>/dev/null || echo "   | (none)"
  stop_host helper
fi
