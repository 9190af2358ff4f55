#include "formats/StoreFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(MemoryStoreFiles, ReadsWithinTheLimitAndListsOneLevel) {
    formats::MemoryStoreFiles store;
    store.add("index", "abcd");
    store.add("index-dir/the-real-index", "xy");
    store.add("index-dir/deeper/file", "z");

    ASSERT_NE(store.read("index", 4), nullptr);
    EXPECT_EQ(store.read("index", 4)->reader().size(), 4u);
    EXPECT_EQ(store.read("index", 3), nullptr) << "over the limit reads as nothing";
    EXPECT_EQ(store.read("missing", 100), nullptr);
    EXPECT_EQ(store.size("index-dir/the-real-index"), 2u);

    auto top = store.list("", 10);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"index", "index-dir"}));
    auto inner = store.list("index-dir", 10);
    std::sort(inner.begin(), inner.end());
    EXPECT_EQ(inner, (std::vector<std::string>{"deeper", "the-real-index"}));
    EXPECT_EQ(store.list("index-dir", 1).size(), 1u);
    EXPECT_TRUE(store.list("nowhere", 10).empty());
}

} // namespace
