// A guard for device trees from outside. libfdt 1.6.1 trusts a tree once its
// header passes: its walkers step from tag to tag by the lengths the tree
// gives (a length leading back to its own tag makes every walk loop for
// ever), it loads the tags and the reservation entries as aligned words,
// its copy moves the reservation map by the size it counts up to the map's
// zero entry (a negative one when there is none), and a property name that
// runs past the strings block reads on into the strings a writer appends.
#pragma once

extern "C" {
// True when the tree's structure block lies word-aligned, one pass over its
// tags, in the order every walk takes them, reaches the end or stops early,
// and every property on the way has its name, NUL included, inside the
// strings block. The tree must be word-aligned and its header must have
// passed the magic check.
bool device_tree_walks_end(const void* tree);

// The same, and the reservation map is 8-aligned and ends with its zero
// entry inside the tree: what libfdt's copy and writers need of a source.
bool device_tree_is_sound(const void* tree);
}
