# The spool folder's scenarios, sourced by bench/run.sh ("safe" in
# LINTRA_BENCH_ONLY): ours keeps its spool folder in the run's scratch folder.
#   safe     2000 jobs of 10 KiB from 32 clients: ours with the spooler taking
#            every job, against the job path without a spool folder; and with
#            the spooler away, every job made safe on the disk (jobs/s)
#   safebig  one 1 GiB job the same three ways: the cost of being safe
# spool_runs runs them, spool_rows adds their rows to the table.

spool_runs() {
  log "2000 jobs of 10 KiB from 32 clients and one 1 GiB job: ours / no spool folder / spooler away, $REPS runs each"
  local r m
  # The small jobs' runs side by side first, each in a network namespace of
  # its own (many short connections, see run_once), then the large job's:
  # no small-job run starts while the disk still writes back a 1 GiB file
  # the run before it flushed.
  for r in $(seq 1 "$REPS"); do
    for m in ours nospool away; do
      FRESH_NET=1 run_once safe $m --jobs 2000 --size 10K --clients 32 || return 1
    done
  done
  for r in $(seq 1 "$REPS"); do
    for m in ours nospool away; do
      run_once safebig $m --jobs 1 --size 1G || return 1
    done
  done
}

# spool_limit SCENARIO NAME MODE KEY LABEL OP LIMIT: the mode's worst run
# against a limit.
spool_limit() {
  local o worst
  values "$2" "$3" "$4" >"$T/$2.$4.$3"
  o=$(stats <"$T/$2.$4.$3")
  if [ "$6" = ">=" ]; then worst=$(echo "$o" | awk '{print $1}'); else worst=$(echo "$o" | awk '{print $3}'); fi
  row "$1" "$5" "$o" "-" "-" "$3 $6 $7" "$(judge "$worst" "$6" "$7")"
}

spool_rows() {
  local sc="2000 x 10 KiB, 32 clients, spool folder"
  ratio_row "$sc" safe jobs_per_s nospool "jobs/s, spooler taking them, vs no spool folder" ">=" 0.95
  spool_limit "$sc" safe away jobs_per_s "jobs/s made safe on the disk, spooler away" ">=" 2000
  spool_limit "$sc" safe away jobs_waiting "jobs waiting in the folder, spooler away" ">=" 2000
  sc="1 GiB job, spool folder"
  ratio_row "$sc" safebig mb_per_s nospool "MB/s, spooler taking it, vs no spool folder" ">=" 0.9
  values safebig away mb_per_s >"$T/safebig.away"; values safebig nospool mb_per_s >"$T/safebig.nospool"
  row "$sc" "MB/s until safe on the disk, spooler away, vs no spool folder" "$(stats <"$T/safebig.away")" \
    "$(stats <"$T/safebig.nospool")" "$(ratios "$T/safebig.away" "$T/safebig.nospool" | stats)" "(information)" "-"
}
