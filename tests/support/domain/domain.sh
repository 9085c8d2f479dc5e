#!/bin/bash
# Brings up a Samba AD domain (realm OFFICE.TEST) on loopback addresses of the caller's own
# network and mount namespaces: a domain controller with its own DNS, and member PCs joined
# with `net ads join` serving a test registry. Run as root inside `unshare -n -m`.
#
#   domain.sh up DIR            provision the DC, start it, join and start the members
#   domain.sh dc-restart DIR [SETTING...]   restart the DC with extra [global] lines
#   domain.sh dc-stop DIR       stop the DC; its address then refuses every connection
#   domain.sh down DIR          stop everything that was started from DIR
#
# With SANDPIPER_DOMAIN_CACHE naming a folder, the provisioned DC is kept there for the next run.
#
# DIR/env holds what the tests read back: addresses, names, passwords.
set -euo pipefail

cmd=$1
dir=$2
shift 2

readonly realm=OFFICE.TEST domain=OFFICE
readonly dc_ip=127.0.12.1
readonly admin_pass='Egret-31-Shore'
# Member PCs: netbios name, address, extra [global] lines (';' between them).
readonly members=("PC1 127.0.12.2" "PC2 127.0.12.3 gensec:ntlmssp = no"
    "PC3 127.0.12.4 server smb encrypt = required")

log() { echo "domain: $*" >&2; }

# A process that has ended but is not yet reaped (daemons are orphans, and the first process
# of a namespace of process numbers may never reap them) counts as gone.
running() {
    [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

dc_conf() { echo "$dir/dc/etc/smb.conf"; }

# Every daemon set runs with a /run/samba of its own: smbd and samba look for winbindd's
# socket there whatever the configuration says.
start_private() {
    local run=$1
    shift
    mkdir -p "$run"
    # Their output goes to a file: the helpers they start later write to it, and a pipe of
    # the caller's would be closed by then.
    unshare -m --propagation private sh -c 'mount --bind "$0" /run/samba && exec "$@"' "$run" "$@" \
        </dev/null >>"$dir/daemons.log" 2>&1
}

write_network_files() {
    mkdir -p "$dir/etc"
    {
        # The machine's own name, which every daemon looks up at each connection.
        echo "127.0.0.1 localhost $(hostname)"
        echo "$dc_ip dc1.office.test dc1"
        for m in "${members[@]}"; do
            set -- $m
            echo "$2 ${1,,}.office.test ${1,,}"
        done
        # A name that resolves to an address no member has.
        echo "127.0.12.99 stray.office.test stray"
    } >"$dir/etc/hosts"
    echo "nameserver $dc_ip" >"$dir/etc/resolv.conf"
    cat >"$dir/etc/krb5.conf" <<KRB
[libdefaults]
    default_realm = $realm
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    forwardable = false
[realms]
    $realm = {
        kdc = $dc_ip
    }
[domain_realm]
    .office.test = $realm
    office.test = $realm
KRB
    mkdir -p /run/samba
    mount --bind "$dir/etc/hosts" /etc/hosts
    mount --bind "$dir/etc/resolv.conf" /etc/resolv.conf
}

provision_dc() {
    rm -rf "$dir/dc"
    mkdir -p "$dir/dc/run" "$dir/dc/etc"
    samba-tool domain provision --realm=$realm --domain=$domain --server-role=dc \
        --dns-backend=SAMBA_INTERNAL --adminpass="$admin_pass" --host-name=dc1 \
        --host-ip=$dc_ip --targetdir="$dir/dc" \
        --option="interfaces = $dc_ip/8" --option="bind interfaces only = yes" \
        --option="pid directory = $dir/dc/run" --option="ncalrpc dir = $dir/dc/run/ncalrpc" \
        --option="ntp signd socket directory = $dir/dc/run/ntp" \
        --option="dns forwarder = 127.0.12.254" --option="tls enabled = no" \
        --option="log file = $dir/dc/log.%m" \
        --option="kerberos encryption types = strong" \
        >"$dir/dc/provision.log" 2>&1 || { tail -20 "$dir/dc/provision.log" >&2; return 1; }
    cp "$(dc_conf)" "$dir/dc/smb.conf.base"
}

# Provisioning takes about 5 s, the same each time: with SANDPIPER_DOMAIN_CACHE set, the DC
# provisioned first is kept there and copied for the next, keyed by this script and Samba's
# version so that a change to either provisions anew. Only smb.conf names the folder.
provisioned_dc() {
    local cache=${SANDPIPER_DOMAIN_CACHE:-}
    if [ -z "$cache" ]; then
        provision_dc
        return
    fi
    local saved
    saved=$cache/$({ cat "$0"; samba -V; } | sha256sum | cut -c1-16)
    mkdir -p "$cache"
    # Test programs that start at once provision once between them.
    exec 9>"$cache/lock"
    flock 9
    if [ -d "$saved" ]; then
        rm -rf "$dir/dc"
        cp -a "$saved/dc" "$dir/dc"
        local from
        from=$(cat "$saved/folder")
        sed -i "s|$from/|$dir/|g" "$dir/dc/etc/smb.conf" "$dir/dc/smb.conf.base"
    else
        provision_dc || { exec 9>&-; return 1; }
        local fresh
        fresh=$(mktemp -d "$cache/new.XXXXXX")
        cp -a "$dir/dc" "$fresh/dc"
        echo "$dir" >"$fresh/folder"
        mv "$fresh" "$saved"
    fi
    exec 9>&-
}

start_dc() {
    cp "$dir/dc/smb.conf.base" "$(dc_conf)"
    for line in "$@"; do
        sed -i "/^\[global\]/a\\	$line" "$(dc_conf)"
    done
    start_private "$dir/dc/run/samba" samba -s "$(dc_conf)" -D
    for _ in $(seq 100); do
        (echo >/dev/tcp/$dc_ip/88) 2>/dev/null && (echo >/dev/tcp/$dc_ip/445) 2>/dev/null &&
            (echo >/dev/tcp/$dc_ip/389) 2>/dev/null && return 0
        sleep 0.1
    done
    log "the DC did not start"; tail -20 "$dir/dc/log" >&2; return 1
}

stop_dc() {
    if [ -f "$dir/dc/run/samba.pid" ]; then
        local pid
        pid=$(cat "$dir/dc/run/samba.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
}

# The accounts, their passwd entries and the service account's keytab, in one run of Samba's
# own Python modules on the DC's database: a samba-tool call each took about 0.25 s.
add_users() {
    /usr/bin/python3 - "$(dc_conf)" "$dir/svc.keytab" "$realm" >"$dir/rids" <<'PY'
import sys
from samba import enable_net_export_keytab, param
from samba.auth import system_session
from samba.dcerpc import security
from samba.ndr import ndr_unpack
from samba.net import Net
from samba.samdb import SamDB

conf, keytab, realm = sys.argv[1:4]
lp = param.LoadParm()
lp.load(conf)
db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
# name, password, a domain admin, named by its user name rather than a full name
accounts = [
    ("alice", "Lapwing-8-Reed", True, False),
    ("bob", "Avocet-5-Fen", False, False),
    # An administrator whose password only the memory check uses, so that no other case
    # leaves a copy of it behind in the test's process.
    ("dora", "Plover-3-Sand", True, False),
    ("carol", "Curlew-6-Moor", False, True),
    # A service account whose keys go to a client keytab, for unattended runs.
    ("svc", "Godwit-2-Bay", False, False),
]
for name, password, admin, username_cn in accounts:
    db.newuser(name, password, useusernameascn=username_cn)
    if admin:
        db.add_remove_group_members("Domain Admins", [name], add_members_operation=True)
for name in [a[0] for a in accounts] + ["Administrator"]:
    found = db.search(base=db.domain_dn(), expression="(sAMAccountName=%s)" % name,
                      attrs=["objectSid"])
    sid = str(ndr_unpack(security.dom_sid, found[0]["objectSid"][0]))
    print(name, sid.rsplit("-", 1)[1])
enable_net_export_keytab()
Net(None, lp).export_keytab(keytab=keytab, principal="svc@" + realm)
PY
}

# Passwd and group entries for the domain accounts, as winbind maps them (rid backend), given
# to the member's daemons through nss_wrapper without touching the machine's own files.
write_nss_files() {
    local passwd=$dir/passwd group=$dir/group
    grep -v '^$' /etc/passwd >"$passwd"
    cp /etc/group "$group"
    while read -r u rid; do
        echo "$domain\\$u:x:$((10000 + rid)):10513::/tmp:/bin/false" >>"$passwd"
    done <"$dir/rids"
    echo "$domain\\domain users:x:10513:" >>"$group"
    echo "$domain\\domain admins:x:10512:" >>"$group"
}

member_conf() {
    local name=$1 ip=$2 m=$dir/${1,,}
    mkdir -p "$m/run" "$m/private" "$m/state" "$m/cache" "$m/lock"
    {
        echo "[global]"
        echo "    netbios name = $name"
        echo "    workgroup = $domain"
        echo "    realm = $realm"
        echo "    security = ads"
        echo "    interfaces = $ip/8"
        echo "    bind interfaces only = yes"
        echo "    smb ports = 445"
        echo "    disable netbios = yes"
        echo "    password server = dc1.office.test"
        echo "    kerberos method = secrets and keytab"
        echo "    idmap config * : backend = tdb"
        echo "    idmap config * : range = 3000-7999"
        echo "    idmap config $domain : backend = rid"
        echo "    idmap config $domain : range = 10000-999999"
        echo "    private dir = $m/private"
        echo "    state directory = $m/state"
        echo "    cache directory = $m/cache"
        echo "    lock directory = $m/lock"
        echo "    pid directory = $m/run"
        echo "    ncalrpc dir = $m/run/ncalrpc"
        echo "    log file = $m/log.%m"
        echo "    max log size = 0"
        echo "    dns proxy = no"
        echo "    load printers = no"
        echo "    printing = bsd"
        echo "    printcap name = /dev/null"
        echo "    rpc_server:winreg = embedded"
        echo "[ipc\$]"
        echo "    path = /tmp"
    } >"$m/smb.conf"
}

member_env() {
    echo env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$dir/passwd" \
        NSS_WRAPPER_GROUP="$dir/group" KRB5_CONFIG="$dir/etc/krb5.conf"
}

start_winbindd() {
    local m=$dir/${1,,}
    start_private "$m/run/samba" $(member_env) winbindd -D -s "$m/smb.conf"
}

# A member's winbindd that found the DC gone holds the domain offline for about half a minute
# after it is back; a new one asks the DC at once.
restart_winbindd() {
    local m=$dir/${1,,} pid
    pid=$(cat "$m/run/winbindd.pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    start_winbindd "$1"
}

start_member() {
    local name=$1 ip=$2 extra=$3 m=$dir/${1,,}
    local conf=$m/smb.conf
    # The join itself logs on with NTLM, so the member's own restrictions come after it.
    KRB5_CONFIG="$dir/etc/krb5.conf" net ads join -s "$conf" -U "Administrator%$admin_pass" \
        -S dc1.office.test --no-dns-updates >"$m/join.log" 2>&1 ||
        { log "join of $name failed"; cat "$m/join.log" >&2; return 1; }
    IFS=';' read -ra lines <<<"$extra"
    for l in "${lines[@]}"; do
        [ -n "$l" ] && sed -i "/^\[global\]/a\\    $l" "$conf"
    done
    if [ -f "$dir/registry.reg" ]; then
        net -s "$conf" registry import "$dir/registry.reg" >"$m/import.log" 2>&1 ||
            { log "registry import on $name failed"; cat "$m/import.log" >&2; return 1; }
    fi
    start_winbindd "$name"
    start_private "$m/run/samba" $(member_env) smbd -D -s "$conf"
    for _ in $(seq 100); do
        (echo >/dev/tcp/$ip/445) 2>/dev/null && return 0
        sleep 0.1
    done
    log "$name did not start"; return 1
}

# The hosts file and resolv.conf are bound over the machine's own: only ever in a mount
# namespace that is not the machine's.
# The caller that made one names it (in a namespace of process numbers of its own, the first
# process may be that caller itself).
own_ns=$(readlink /proc/self/ns/mnt)
if [ "${SANDPIPER_DOMAIN_MOUNT_NS:-}" != "$own_ns" ] && [ "$own_ns" = "$(readlink /proc/1/ns/mnt)" ]; then
    echo "domain.sh: run it in a mount namespace of its own" >&2
    exit 2
fi

case $cmd in
up)
    write_network_files
    provisioned_dc
    # The accounts go into the DC's database while it starts, as samba-tool would add them
    # to a running DC.
    add_users &
    users=$!
    start_dc
    wait "$users"
    write_nss_files
    joins=()
    for m in "${members[@]}"; do
        read -r name ip extra <<<"$m"
        member_conf "$name" "$ip"
        start_member "$name" "$ip" "${extra:-}" &
        joins+=($!)
    done
    for j in "${joins[@]}"; do wait "$j"; done
    ;;
dc-restart)
    stop_dc
    start_dc "$@"
    for m in "${members[@]}"; do
        read -r name _ <<<"$m"
        restart_winbindd "$name"
    done
    ;;
dc-stop)
    stop_dc
    ;;
down)
    # Every daemon of the domain, and the helpers they started, name a file of DIR on their
    # command line; none outlives the run.
    pids=()
    for f in $(grep -lF "$dir/" /proc/[0-9]*/cmdline 2>/dev/null); do
        f=${f#/proc/}
        pids+=("${f%/cmdline}")
    done
    [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
    for _ in $(seq 20); do
        alive=()
        for pid in "${pids[@]}"; do running "$pid" && alive+=("$pid"); done
        [ ${#alive[@]} -eq 0 ] && break
        sleep 0.1
    done
    [ ${#alive[@]} -gt 0 ] && kill -9 "${alive[@]}" 2>/dev/null
    true
    ;;
*)
    echo "usage: domain.sh up|dc-restart|dc-stop|down DIR" >&2
    exit 2
    ;;
esac
