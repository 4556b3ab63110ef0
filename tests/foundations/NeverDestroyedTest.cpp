// An object that code at exit may still reach is made in place, with the
// arguments given, and its destructor never runs.
#include "NeverDestroyed.h"

#include <gtest/gtest.h>

using Quorvex::Sonara::NeverDestroyed;

namespace {

struct Counted {
    Counted(int* destroyedCount, int initial) : destroyed(destroyedCount), value(initial) {}
    ~Counted() { ++*destroyed; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    int* destroyed;
    int value;
};

} // namespace

TEST(NeverDestroyed, MakesItsObjectInPlaceAndNeverDestroysIt)
{
    int destroyed = 0;
    {
        NeverDestroyed<Counted> kept(&destroyed, 7);
        EXPECT_EQ(kept->value, 7);
        (*kept).value = 8;
        EXPECT_EQ(kept.Get().value, 8);
        EXPECT_EQ(&kept.Get(), &*kept);
        // Beside it, an object of the same kind goes with its scope.
        Counted plain(&destroyed, 1);
    }
    EXPECT_EQ(destroyed, 1);
}
