# The fuzz targets, sourced by run.sh and campaign.sh: one entry per target,
# "name binary-in-the-build seed-corpus", from the rooms' seed folders
# fuzz/<room>/corpus/<name>/ beside fuzz/<room>/<name>_fuzzer.
fuzz_targets=()
for corpus in "$root"/fuzz/*/corpus/*/; do
    name=$(basename "$corpus")
    room=$(basename "$(dirname "$(dirname "$corpus")")")
    fuzz_targets+=("$name fuzz/$room/${name}_fuzzer fuzz/$room/corpus/$name")
done
