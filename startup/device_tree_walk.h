// A guard for device trees from outside: libfdt 1.6.1's walkers step from
// tag to tag by the lengths the tree gives, so a property length that leads
// back to its own tag makes every walk that reaches it loop for ever.
#pragma once

extern "C" {
// True when one pass over the tags, in the order every walk takes them,
// reaches the end or stops early; false when a tag leads back. The tree's
// header must have passed the magic check.
bool device_tree_walks_end(const void* tree);
}
