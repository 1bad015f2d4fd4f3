// A guard for device trees from outside. libfdt 1.6.1 trusts a tree once its
// header passes: its walkers step from tag to tag by the lengths the tree
// gives (a length leading back to its own tag makes every walk loop for
// ever; a negative one leaves the property's name offset unchecked) and
// load the tags as aligned words. Its writers, which take a tree of version
// 16 or 17 as it is, also move the reservation map by the size they count
// up to the map's zero entry (a negative one when there is none), and
// append names to the strings block, so that a name running past the
// block's end runs on into them.
#pragma once

extern "C" {
// True when the tree's structure block lies word-aligned and one pass over
// its tags, in the order every walk takes them, reaches the end or stops
// early, with every property's header inside the block: what every reader
// needs. The tree must be word-aligned and its header must have passed the
// magic check.
bool device_tree_walks_end(const void* tree);

// The same, and what libfdt's copy and writers need of a source: from
// version 16 on, the reservation map 8-aligned and ending with its zero
// entry inside the tree, and every property's name, NUL included, inside
// the strings block. Below version 16 the copy refuses the tree itself
// before it moves anything.
bool device_tree_is_sound(const void* tree);
}
