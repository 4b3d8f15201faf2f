#pragma once

/// Marks what host programs may link against. Every other symbol of the library is hidden.
#define QUORPKG_API __attribute__((visibility("default")))
/// Keeps a member of an exported class inside the library.
#define QUORPKG_LOCAL __attribute__((visibility("hidden")))
