// SPDX-License-Identifier: GPL-3.0-or-later
// Holds the precompiled headers that the test programs share (tests/CMakeLists.txt).
