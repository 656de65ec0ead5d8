#!/usr/bin/env bash
# Starts a one-node Slurm cluster on this machine, for the tests and for
# trying the cluster scripts by hand:
#
#   tools/slurm/start.sh DIR     (as root; DIR is a new or empty folder)
#   export SLURM_CONF=DIR/slurm.conf
#   sbatch ... ; squeue ; sinfo
#   tools/slurm/stop.sh DIR
#
# Everything the cluster needs lives in DIR: a munge key made here, its
# socket, the generated slurm.conf, the controller's state, the node's spool,
# the logs and a pid file per daemon. Nothing under /etc, /run or /var is
# read or written, so a munged or a Slurm already running on the machine is
# neither used nor disturbed; stop.sh ends exactly the daemons started here.
#
# Exit status: 0 once sinfo shows the node idle; 2 when the packages are
# missing (tools/install-deps.sh slurm installs them) or the script is not
# run as root; 1 when a daemon did not come up (the end of its log is
# printed, and whatever had started is stopped again).
#
# Settings chosen for a machine without systemd, where the cgroup tree is
# the host's (hybrid v1 and v2, not delegated to Slurm) and no daemon may
# change it:
# - ProctrackType=proctrack/linuxproc: a job's processes are found through
#   the parent links in /proc. With proctrack/cgroup the node comes up idle
#   but no batch step starts ("cgroup namespace 'freezer' not mounted"
#   in slurmd.log, the v1 hierarchies being mounted beside a v2 one), and
#   the job is then listed as COMPLETED without having run.
# - TaskPlugin=task/none: no cpuset or memory cgroup per task, no binding.
# - JobAcctGatherType=jobacct_gather/none and no accounting storage: no
#   slurmdbd, no database.
# - SelectType=select/cons_tres with CR_Core_Memory: jobs are placed by
#   cores and by the memory they ask for (--mem), which the node's
#   RealMemory bounds; memory is booked, not enforced (that would need the
#   cgroup task plugin).
# - SlurmUser=root and SlurmdUser=root: one account runs everything, with
#   no slurm user or key ownership to arrange.
# - Ports: two free TCP ports chosen at start, so several clusters (two
#   checkouts testing at once) do not collide. CommunicationParameters=
#   NoCtldInAddrAny,NoInAddrAny binds the controller and the node daemon
#   to 127.0.0.1, the address they are named by, rather than to every
#   interface.
# - MailProg=/bin/true: the default mail program is not installed, and the
#   controller logs an error at every start without one.
# - The node is named lumex-node (slurmd -N), whatever the host is called;
#   the controller runs under the machine's short host name, which
#   slurmctld checks against SlurmctldHost, at 127.0.0.1.
# - SLURM_CONF is what every client and job needs: without it a client
#   looks for a controller through DNS SRV records (configless mode), and
#   here fails with "Could not establish a configuration source".
# - munged runs with --force: it refuses to start when any folder above its
#   key, socket or log is writable by others without the sticky bit ("Logfile
#   is insecure"), which a scratch folder's parents may be; the key itself
#   stays readable by root alone.
set -euo pipefail

die_setup() { echo "slurm: $*" >&2; exit 2; }

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || die_setup "must run as root (slurmd starts jobs as their users)"
for tool in munged slurmctld slurmd sinfo scontrol; do
  command -v $tool >/dev/null 2>&1 ||
    die_setup "$tool not found (tools/install-deps.sh slurm installs Slurm and munge)"
done

mkdir -p "$1"
dir=$(cd "$1" && pwd)
if [ -n "$(ls -A "$dir")" ]; then
  echo "slurm: $dir is not empty" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
# munged refuses a key or socket folder that group or others can write,
# and warns about a socket folder that others cannot enter.
chmod 0755 "$dir"
mkdir -m 0755 "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"

fail() {
  echo "slurm: $*" >&2
  for log in "$dir"/log/*.log; do
    [ -s "$log" ] || continue
    echo "--- end of $log" >&2
    tail -n 20 "$log" >&2
  done
  "$here/stop.sh" "$dir" >&2 || true
  exit 1
}

# Two ports nobody listens on now, for the controller and the node daemon.
read -r ctld_port slurmd_port < <(python3 - <<'EOF'
import socket
held = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(*(s.getsockname()[1] for s in held))
EOF
)

# The munge key: 1 KiB from the kernel's generator, readable by root only.
head -c 1024 /dev/urandom > "$dir/munge/munge.key"
chmod 0400 "$dir/munge/munge.key"
socket="$dir/munge/munge.socket"
munged --force \
  --key-file="$dir/munge/munge.key" \
  --socket="$socket" \
  --pid-file="$dir/munge/munged.pid" \
  --log-file="$dir/log/munged.log" \
  --seed-file="$dir/munge/munged.seed" ||
  fail "munged did not start"
for _ in $(seq 50); do
  [ -S "$socket" ] && break
  sleep 0.1
done
[ -S "$socket" ] || fail "munged made no socket at $socket"

cpus=$(nproc)
# The node offers what the machine has, less a little for the system.
mem_mb=$(awk '/^MemTotal:/ { print int($2 / 1024 * 0.9) }' /proc/meminfo)
controller=$(hostname -s)

cat > "$dir/slurm.conf" <<EOF
# Generated by tools/slurm/start.sh for a one-node cluster in $dir.
ClusterName=lumex
SlurmctldHost=$controller(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
MailProg=/bin/true
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
SlurmdTimeout=60
InactiveLimit=0
KillWait=5
MinJobAge=300
NodeName=lumex-node NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem_mb State=UNKNOWN
PartitionName=lumex Nodes=lumex-node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$dir/slurm.conf"

slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
slurmd -f "$SLURM_CONF" -N lumex-node || fail "slurmd did not start"

# Up when the controller answers and the node has registered idle.
state=""
for _ in $(seq 150); do
  state=$(sinfo -h -N -n lumex-node -o %t 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || fail "the node is not idle after 30 s (sinfo says: ${state:-nothing})"
echo "slurm: one-node cluster up in $dir (SLURM_CONF=$SLURM_CONF)"
