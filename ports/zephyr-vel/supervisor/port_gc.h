// The port's share of every collection: roots that live outside the
// interpreter state and stacks (called by the collector).
#pragma once

// Marks the port's own roots with gc_collect_root / gc_collect_ptr.
void port_gc_collect();
