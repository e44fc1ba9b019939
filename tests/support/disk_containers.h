// Disk-image containers made from a raw image with the tools people use
// (ewfacquire, qemu-img, split), whole and damaged, for the tests of the
// image layer and of the command line.
#pragma once

#include "fixture_files.h"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace rtv::test {

// The raw image the containers are made from.
constexpr const char* ContainerSourceFixture = "sample/deleted-files.img.xz";

struct ContainerRecipe {
    const char* what;
    const char* tool;      // the test is skipped (failed under CI) without it
    const char* script;    // bash: makes the container in $DIR from $RAW
    const char* open;      // the file to open, in $DIR
    const char* container; // its container type's name
    // Whole containers: bytes per sector the device reports. Damaged ones:
    // unused.
    uint32_t sectorSize;
    // Damaged containers: what the error must say. Whole ones: empty.
    const char* message;
};

// Containers holding exactly the raw image.
std::span<const ContainerRecipe> containerRecipes();
// Damaged containers, each refused with its message.
std::span<const ContainerRecipe> damagedContainerRecipes();

// True when `tool` is on the PATH.
bool haveTool(const std::string& tool);
// Runs a recipe's script with RAW, DIR and HERE (this folder, for its
// helper scripts) set.
CommandResult makeContainer(const ContainerRecipe& recipe, const std::string& raw,
                            const TempDir& dir);
// How a recipe shows in the test's output.
inline void PrintTo(const ContainerRecipe& recipe, std::ostream* os) { *os << recipe.what; }
// A test name made of a recipe's description.
std::string recipeTestName(const ContainerRecipe& recipe);

} // namespace rtv::test
