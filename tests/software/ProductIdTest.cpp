#include "software/ProductIdTable.h"

#include "SoftwareFixture.h"

namespace sandpiper::testing {
namespace {

constexpr std::string_view kPhotoshopKey = "SOFTWARE\\Adobe\\Photoshop\\7.0\\Registration";

TEST(ProductIdTable, MatchesByExactCaseSensitiveContainment) {
    const struct {
        const char* program;
        int group;  // 1 to 12, 0 for none
    } cases[] = {
        {"Microsoft Office 2000 SR-1 Premium", 1},
        {"Microsoft Office Professional Edition 2003", 2},
        {"Japanese Office Visio Professional 2003 SP1", 2},
        {"Microsoft Office Professional Plus 2010", 2},
        {"Microsoft Office XP Professional with FrontPage", 3},
        {"Microsoft Visio Standard 2002  SR-1  [JPN]", 3},
        {"Microsoft Visio Standard 2002 SR-1 [JPN]", 0},
        {"Adobe Acrobat 6.0.1 Standard - Japanese", 5},
        {"adobe photoshop 7.0", 0},
        {"Adobe Photoshop 7.01", 9},
        {"AutoCAD 2005 - Japanese", 11},
        {"AutoCAD Mechanical 6", 12},
        {"", 0},
    };
    const auto table = Product_Id_Table();
    for (const auto& c : cases) {
        const ProductIdGroup* group = Product_Id_Match(c.program);
        const int found = group == nullptr ? 0 : static_cast<int>(group - table.data()) + 1;
        EXPECT_EQ(found, c.group) << c.program;
    }
    std::size_t names = 0;
    for (const ProductIdGroup& group : table) names += group.names.size();
    EXPECT_EQ(table.size(), 12u);
    EXPECT_EQ(names, 33u);
    EXPECT_EQ(Product_Id_Key(table[1], "{9011}"),
              "SOFTWARE\\Microsoft\\Office\\11.0\\Registration\\{9011}");
    EXPECT_EQ(Product_Id_Key(table[0], "{9011}"),
              "SOFTWARE\\Microsoft\\Office\\9.0\\Registration\\ProductID");
}

struct OutcomeCase {
    const char* what;
    const char* program;
    std::function<void(MemoryRegistry&)> setup;
    const char* remote;  // the ID each listing shows
    const char* local;
    const char* batch;
};

TEST_F(SoftwareTest, ProductIdOutcomePerListing) {
    const OutcomeCase cases[] = {
        {"no name of the table", "Plain Tool", [](MemoryRegistry&) {}, "OWN-1", "OWN-1", "OWN-1"},
        {"value read", "Adobe Photoshop 7.0",
         [](MemoryRegistry& t) { t.set_string(kPhotoshopKey, "SERIAL", "PS7-123"); }, "PS7-123",
         "PS7-123", "PS7-123"},
        {"default value read", "Microsoft Office 2000 SR-1 Professional",
         [](MemoryRegistry& t) {
             t.set_string("SOFTWARE\\Microsoft\\Office\\9.0\\Registration\\ProductID", "", "O2K");
         },
         "O2K", "O2K", "O2K"},
        {"key named after the entry", "Microsoft Office Professional Edition 2003",
         [](MemoryRegistry& t) {
             t.set_string("SOFTWARE\\Microsoft\\Office\\11.0\\Registration\\E1", "ProductID",
                          "O11-E1");
         },
         "O11-E1", "O11-E1", "O11-E1"},
        {"value missing", "Adobe Photoshop 7.0",
         [](MemoryRegistry& t) { t.add_key(kPhotoshopKey); }, "", "", ""},
        {"value longer than the buffer", "Adobe Photoshop 7.0",
         [](MemoryRegistry& t) { t.set_string(kPhotoshopKey, "SERIAL", std::string(1024, '9')); },
         "", "", ""},
        {"key missing", "Adobe Photoshop 7.0", [](MemoryRegistry&) {}, "", "OWN-1", "OWN-1"},
        {"other read failure", "Adobe Photoshop 7.0",
         [](MemoryRegistry& t) {
             t.set_string(kPhotoshopKey, "SERIAL", "PS7-123");
             t.fail(MemoryRegistry::Op::QueryValue, kPhotoshopKey, win32::ERROR_ACCESS_DENIED);
         },
         "", "OWN-1", "OWN-1"},
    };
    for (const OutcomeCase& c : cases) {
        for (ListingKind kind : kAllListings) {
            SCOPED_TRACE(std::string(c.what) + ", " + kind_name(kind));
            auto host = std::make_shared<MemoryRegistry>();
            add_entry(*host, {.key = "E1", .name = c.program, .product_id = "OWN-1"});
            c.setup(*host);
            auto net = std::make_shared<MemoryNetwork>();
            net->add_host(std::string(kRemoteHost), host);
            RegistryService service([host] { return host; }, net);
            SoftwareInventory fresh;
            MemoryProgramList rows;
            ProgramRecorder table;
            const char* expected = c.batch;
            if (kind == ListingKind::Batch) {
                fresh.Application_List_Out(service, kRemoteHost, rows, table.sink());
                ASSERT_EQ(table.rows.size(), 1u);
                EXPECT_EQ(table.rows[0].Product_ID, expected);
            } else {
                const bool local = kind == ListingKind::LocalDisplay;
                expected = local ? c.local : c.remote;
                fresh.Application_List(service, local ? "" : kRemoteHost, rows);
            }
            ASSERT_EQ(rows.row_count(), 1);
            EXPECT_EQ(rows.row_text(0, 4), expected);
            EXPECT_EQ(fresh.found_product_id(), " ");
            EXPECT_EQ(service.open_handles(), 0u);
        }
    }
}

TEST_F(SoftwareTest, SecondMatchedProductWithoutItsValueNeverShowsTheFirstOnesId) {
    add_entry(*tree, {.key = "PS", .name = "Adobe Photoshop 7.0", .product_id = "OWN-PS"});
    add_entry(*tree, {.key = "IL", .name = "Adobe Illustrator CS", .product_id = "OWN-IL"});
    tree->set_string(kPhotoshopKey, "SERIAL", "PS7-123");
    tree->add_key("SOFTWARE\\Adobe\\Illustrator\\11\\Registration");
    for (ListingKind kind : kAllListings) {
        SCOPED_TRACE(kind_name(kind));
        run(kind);
        EXPECT_EQ(column(4), (std::vector<std::string>{"PS7-123", ""}));
    }
}

// A host that refuses the lookup's own connection (53 or 5) ends the listing; the entry
// gets no row and the rows before it stay.
TEST_F(SoftwareTest, RefusedLookupConnectionEndsTheWalk) {
    add_entry(*tree, {.key = "A", .name = "Plain Tool"});
    add_entry(*tree, {.key = "B", .name = "Adobe Photoshop 7.0"});
    add_entry(*tree, {.key = "C", .name = "Other Tool"});
    tree->set_string(kPhotoshopKey, "SERIAL", "PS7-123");
    for (Status status : {win32::ERROR_BAD_NETPATH, win32::ERROR_ACCESS_DENIED}) {
        for (ListingKind kind : {ListingKind::RemoteDisplay, ListingKind::Batch}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + " " + std::to_string(status));
            // Connects: the walk's root, A's read, B's read, then B's lookup.
            auto refusing = std::make_shared<RefusingConnector>(network, 4, status);
            RegistryService service([t = tree] { return t; }, refusing);
            SoftwareInventory fresh;
            MemoryProgramList rows;
            ProgramRecorder table;
            WalkEnding ending;
            if (kind == ListingKind::Batch) {
                ending = fresh.Application_List_Out(service, kRemoteHost, rows, table.sink());
                EXPECT_EQ(table.rows.size(), 1u);
            } else {
                ending = fresh.Application_List(service, kRemoteHost, rows);
            }
            EXPECT_EQ(ending, WalkEnding::ConnectionRefused);
            ASSERT_EQ(rows.row_count(), 1);
            EXPECT_EQ(rows.row_text(0, 1), "Plain Tool");
            EXPECT_EQ(service.open_handles(), 0u);

            // The slot is back to "no lookup made": the next listing's first plain entry
            // shows its own ID.
            EXPECT_EQ(fresh.found_product_id(), " ");
        }
    }
}

}  // namespace
}  // namespace sandpiper::testing
