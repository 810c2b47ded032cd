#!/usr/bin/env bash
# A one-node Slurm cluster on localhost in a folder of its own, for the tests:
#   slurm-cluster.sh start DIR   starts munged, slurmctld and slurmd; prints the SLURM_CONF to use
#   slurm-cluster.sh stop DIR    stops exactly the processes that start began (by their pids)
# Needs Debian's slurm-wlm and munge; runs as root, without systemd.
set -euo pipefail
action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
conf=$dir/slurm.conf

stop() {
  if [ -f "$conf" ]; then SLURM_CONF=$conf scontrol shutdown >/dev/null 2>&1 || true; fi
  for name in slurmd slurmctld munged; do
    pidfile=$dir/run/$name.pid
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi
[ "$action" = start ] || { echo "usage: slurm-cluster.sh start|stop DIR" >&2; exit 2; }

# munged refuses a socket in a folder without search permission for all, and wants its key
# in a private one.
mkdir -p "$dir/run" "$dir/key" "$dir/munge-log" "$dir/state" "$dir/spool" "$dir/log"
chmod 755 "$dir" "$dir/run"
chmod 700 "$dir/key"
[ -f "$dir/key/munge.key" ] || mungekey -c -k "$dir/key/munge.key" >/dev/null
chmod 600 "$dir/key/munge.key"
socket=$dir/run/munge.socket
munged --force --socket="$socket" --key-file="$dir/key/munge.key" --pid-file="$dir/run/munged.pid" \
  --log-file="$dir/munge-log/munged.log" --seed-file="$dir/key/munge.seed" </dev/null >/dev/null 2>&1

cpus=$(nproc)
memory=$(awk '/MemTotal/ {print int($2 / 1024 * 0.9)}' /proc/meminfo)
# Ports of its own, picked from the pid so that two clusters on one machine do not meet.
port=$((20000 + ($$ % 20000)))
cat > "$conf" <<CONF
ClusterName=orlivane-test
SlurmctldHost=localhost
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
MaxArraySize=1001
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -D -c -f "$conf" </dev/null >"$dir/log/slurmctld.out" 2>&1 &
echo $! > "$dir/run/slurmctld.pid"
slurmd -D -f "$conf" -N localhost </dev/null >"$dir/log/slurmd.out" 2>&1 &
echo $! > "$dir/run/slurmd.pid"
# Ready when the node takes jobs.
for _ in $(seq 100); do
  if SLURM_CONF=$conf sinfo -h -N -o '%t' 2>/dev/null | grep -qE '^(idle|mix|alloc)'; then
    echo "$conf"
    exit 0
  fi
  sleep 0.2
done
echo "the cluster did not come up; logs in $dir/log" >&2
tail -n 20 "$dir/log/"*.log >&2 || true
stop
exit 1
