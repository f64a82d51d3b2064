// SPDX-License-Identifier: GPL-3.0-or-later
// x265's worker threads move themselves onto every CPU of their NUMA node when
// they start (libnuma's numa_run_on_node_mask), out of the CPUs this process
// was given (taskset, a batch system's binding), where they take the cores of
// other work. This definition stands in for libnuma's one (the programs export
// it, so the dynamic linker binds x265's call here): a thread keeps the CPUs
// it was started with. Nothing else in the programs calls it.
struct bitmask;

extern "C" int numa_run_on_node_mask(bitmask* nodes);

extern "C" int numa_run_on_node_mask(bitmask*) { return 0; }
