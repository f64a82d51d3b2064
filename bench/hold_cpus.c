/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Preloaded by bench/pin into the ffmpeg commands: x265's worker threads move
 * themselves onto every CPU of their NUMA node when they start (libnuma's
 * numa_run_on_node_mask), out of what taskset gave the command, so ffmpeg "on
 * N CPUs" would use more than N. This stands in for libnuma's call, as our
 * program's own definition does (src/platform/encoder_affinity.cpp): every
 * thread keeps the CPUs it was started with. */
struct bitmask;

int numa_run_on_node_mask(struct bitmask* nodes) {
    (void)nodes;
    return 0;
}
