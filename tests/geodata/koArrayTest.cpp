/*
 * Checks a growable array and its owning variant through their public calls: how capacity grows,
 * how gaps and refused sizes are handled, and who deletes the elements. Each test builds its own
 * arrays, but two things outlive a test: the allocator, which is set for the whole program and put
 * back by a guard object, and the deletion counter, which a test sets to zero before it counts.
 * Tests of failure fill the block first, so that the next call has to ask for memory.
 */
#include "geodata/koArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Restores the default allocator when a test that injects failures ends.
struct FailingAllocator
{
    static void* Fail(size_t) { return nullptr; }
    koArrayAllocFn old;
    // koArraySetAllocator returns the function it replaces; keeping it lets the destructor put
    // back exactly what was there.
    FailingAllocator() : old(koArraySetAllocator(&Fail)) {}
    ~FailingAllocator() { koArraySetAllocator(old); }
};

struct Counted
{
    // Shared by the tests, so each test that reads it starts by setting it to 0.
    static int deleted;
    ~Counted() { ++deleted; }
};
int Counted::deleted = 0;
} // namespace

TEST(koArray, GrowthSequenceFromEmpty)
{
    koArray<int> a;
    std::vector<int> capacities;
    for (int i = 0; i < 20; ++i)
    {
        // PushBack returns the index of the new element, or -1 when memory runs out.
        ASSERT_EQ(a.PushBack(i * 10), i);
        if (capacities.empty() || capacities.back() != a.GetCapacity())
            capacities.push_back(a.GetCapacity());
    }
    // The first block holds 1 and the next at least 4; after that a full block grows by half,
    // rounded down: 9 gives 13, 13 gives 19, 19 gives 28.
    EXPECT_EQ(capacities, (std::vector<int>{1, 4, 6, 9, 13, 19, 28}));
    ASSERT_EQ(a.GetSize(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(a[i], i * 10);
}

TEST(koArray, ReserveRules)
{
    koArray<double> a;
    ASSERT_TRUE(a.Reserve(2)); // first block exact
    EXPECT_EQ(a.GetCapacity(), 2);
    ASSERT_TRUE(a.Reserve(1)); // below capacity: nothing
    EXPECT_EQ(a.GetCapacity(), 2);
    a.PushBack(1.5);
    a.PushBack(2.5);
    ASSERT_TRUE(a.Reserve(2)); // equal: reallocates, at least 4
    EXPECT_EQ(a.GetCapacity(), 4);
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a[1], 2.5);
    EXPECT_FALSE(a.Reserve(-1));
    EXPECT_EQ(a.GetCapacity(), 4);
}

TEST(koArray, PutAtBeyondTheEndZeroesTheGap)
{
    koArray<int*> a;
    int value = 7;
    ASSERT_TRUE(a.PutAt(10, &value));
    // The first block is exact, so index 10 needs 11 slots and gets no spare ones.
    EXPECT_EQ(a.GetCapacity(), 11);
    EXPECT_EQ(a.GetSize(), 11);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(a[i], nullptr);
    EXPECT_EQ(a[10], &value);
    ASSERT_TRUE(a.SetAt(3, &value)); // within the size: size unchanged
    EXPECT_EQ(a.GetSize(), 11);
    EXPECT_FALSE(a.PutAt(-1, &value));
}

TEST(koArray, AppendUnsetGivesRoomAtTheEnd)
{
    koArray<int> a;
    a.PushBack(1);
    int* room = a.AppendUnset(3);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(a.GetSize(), 4);
    // Compared with GetData() taken after the call, because the block of one element had to be
    // replaced to make room.
    EXPECT_EQ(room, a.GetData() + 1);
    room[0] = 2, room[1] = 3, room[2] = 4;
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[3], 4);
    // Null means failure, so a count of zero must still return a pointer.
    EXPECT_NE(a.AppendUnset(0), nullptr);
    EXPECT_EQ(a.GetSize(), 4);
    // A negative count or one past INT_MAX changes nothing.
    EXPECT_EQ(a.AppendUnset(-1), nullptr);
    // 4 + INT_MAX does not fit an int; the sum must be refused before it wraps.
    EXPECT_EQ(a.AppendUnset(INT_MAX), nullptr);
    EXPECT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a[3], 4);
}

TEST(koArray, ResizeAndRemoveValue)
{
    koArray<int> a;
    ASSERT_TRUE(a.Resize(5));
    EXPECT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a.GetCapacity(), 5);
    for (int v : a)
        EXPECT_EQ(v, 0);
    for (int i = 0; i < 5; ++i)
        a[i] = i;
    a.RemoveValue(2);
    // The argument is a value and not an index, and later elements move down to close the gap.
    a.RemoveValue(42); // absent: nothing
    ASSERT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[2], 3);
    EXPECT_EQ(a[3], 4);
    EXPECT_FALSE(a.Resize(-2));
    EXPECT_EQ(a.GetSize(), 4);
}

TEST(koArray, FailedAllocationLeavesArrayIntact)
{
    koArray<int> a;
    for (int i = 0; i < 4; ++i)
        a.PushBack(i);
    // The block must be full here, or PushBack would succeed without calling the failing
    // allocator.
    ASSERT_EQ(a.GetCapacity(), 4);
    const int* before = a.GetData();
    {
        FailingAllocator fail;
        EXPECT_EQ(a.PushBack(99), -1);
        EXPECT_FALSE(a.PutAt(50, 1));
        EXPECT_FALSE(a.Resize(100));
        EXPECT_FALSE(a.Reserve(10));
        EXPECT_EQ(a.PushBack(99), -1);
    }
    EXPECT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a.GetCapacity(), 4);
    EXPECT_EQ(a.GetData(), before);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], i);
    EXPECT_EQ(a.PushBack(4), 4); // works again once memory is there
}

TEST(koArray, PushBackOfOwnElementWhileGrowing)
{
    koArray<int> a;
    a.PushBack(5);
    a.PushBack(a[0]); // the reference points into the block being replaced
    a.PushBack(a[1]);
    EXPECT_EQ(a[1], 5);
    EXPECT_EQ(a[2], 5);
}

TEST(koArray, CopyIsDeepAndMoveSteals)
{
    koArray<int> a;
    for (int i = 0; i < 7; ++i)
        a.PushBack(i);
    koArray<int> b(a);
    b[0] = 100;
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(b.GetSize(), 7);
    koArray<int> c;
    c = a;
    c = c; // self-assignment keeps the elements
    EXPECT_EQ(c.GetSize(), 7);
    EXPECT_EQ(c[6], 6);
    koArray<int> d(std::move(c));
    EXPECT_EQ(d.GetSize(), 7);
    EXPECT_EQ(c.GetSize(), 0);
    EXPECT_EQ(c.GetData(), nullptr);
}

TEST(koArray, EmptyFreesAndResets)
{
    koArray<int> a;
    a.PushBack(1);
    a.Empty();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetCapacity(), 0);
    EXPECT_EQ(a.GetData(), nullptr);
    // Growth starts over from a block of one after Empty.
    EXPECT_EQ(a.PushBack(2), 0);
    EXPECT_EQ(a.GetCapacity(), 1);
}

TEST(koOwningArray, DeletesEveryElementOnce)
{
    Counted::deleted = 0;
    {
        koOwningArray<Counted> list;
        list.PushBack(new Counted);
        list.PutAt(3, new Counted); // leaves two null slots
        list.PushBack(new Counted);
        EXPECT_EQ(list.GetSize(), 5);
    }
    // The objects sit at 0, 3 and 4; the null slots at 1 and 2 add nothing to the count.
    EXPECT_EQ(Counted::deleted, 3);

    Counted::deleted = 0;
    koOwningArray<Counted> list;
    list.PushBack(new Counted);
    list.Empty();
    EXPECT_EQ(Counted::deleted, 1);
    list.PushBack(new Counted);
    koOwningArray<Counted> other;
    other.PushBack(new Counted);
    other = std::move(list); // other's own element goes, list's moves over
    EXPECT_EQ(Counted::deleted, 2);
    EXPECT_EQ(other.GetSize(), 1);
    EXPECT_EQ(list.GetSize(), 0);
}

TEST(koOwningArray, RemoveValueDoesNotDelete)
{
    Counted::deleted = 0;
    Counted* kept = new Counted;
    {
        koOwningArray<Counted> list;
        list.PushBack(kept);
        list.PushBack(new Counted);
        list.RemoveValue(kept);
        EXPECT_EQ(list.GetSize(), 1);
        EXPECT_EQ(Counted::deleted, 0);
    }
    // Only the element still in the list was deleted; the removed one belongs to the caller again.
    EXPECT_EQ(Counted::deleted, 1);
    delete kept;
}

TEST(koArray, PlainListOfBorrowedPointersFreesOnlyStorage)
{
    Counted::deleted = 0;
    Counted item;
    {
        koArray<Counted*> borrowed;
        borrowed.PushBack(&item);
        // The item lives on the stack and is listed twice, so a list that deleted its elements
        // would raise the count.
        borrowed.PushBack(&item);
    }
    EXPECT_EQ(Counted::deleted, 0);
}
