# The fuzz targets, sourced by run.sh and campaign.sh: one entry per target,
# "name binary-in-the-build seed-corpus". The library's targets first
# (fuzz/corpus/<name>/ beside fuzz/<name>_fuzzer), then those of the tools.
fuzz_targets=()
for corpus in "$root"/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    fuzz_targets+=("$name fuzz/${name}_fuzzer fuzz/corpus/$name")
done
fuzz_targets+=("sim_request sim/fuzz/res_mgr_sim_request_fuzz sim/fuzz/corpus")
fuzz_targets+=("sim_snapshot sim/fuzz/res_mgr_sim_snapshot_fuzz sim/fuzz/snapshot_corpus")
fuzz_targets+=("sim_admin sim/fuzz/res_mgr_sim_admin_fuzz sim/fuzz/admin_corpus")
fuzz_targets+=("decode tools/decode/fuzz/res_mgr_decode_fuzz tools/decode/fuzz/corpus")
