// ctest-label: vq.unit
// Aligned and colon-separated output, the table object's rows, and the
// comparators, on standard output captured by the test.
#include <gtest/gtest.h>

#include "admin/vqutils/vqtable.h"

namespace {

// Compares printed tables byte for byte and table objects row by row. formatted() and machine()
// capture standard output around a single call and return it as a string. In the rows they pass
// on, as in those of a VqTable, the first is the header. The VqTable tests change one object step
// by step, so each expectation builds on the calls before it. The comparator tests take ownership
// of what the factory returns by putting it into a unique_ptr.
std::string formatted(const VqRows& rows, char underline) {
    testing::internal::CaptureStdout();
    formatedOutput(rows, underline);
    return testing::internal::GetCapturedStdout();
}

std::string machine(const VqRows& rows, bool extended, const std::string& verb = "list") {
    testing::internal::CaptureStdout();
    if (extended) {
        extendedMachineReadableOutput("qzcallhome", "group", verb, rows, true);
    } else {
        machineReadableOutput("qzcallhome", "group", verb, rows);
    }
    return testing::internal::GetCapturedStdout();
}

TEST(VqTableOutput, FormattedWidthsAndUnderline) {
    const VqRows rows{{"Name", "Node"}, {"g1", "node12"}};
    // A column is as wide as its longest cell plus two, with one blank after it. "Name" gives six
    // dashes and "node12" eight.
    EXPECT_EQ(formatted(rows, '-'), "Name   Node     \n------ -------- \ng1     node12   \n");
    // An underline character of 0 leaves the rule line out.
    EXPECT_EQ(formatted(rows, 0), "Name   Node     \ng1     node12   \n");
    // With no data rows there is no rule line either, even though a character is given.
    EXPECT_EQ(formatted({{"Only", "Header"}}, '-'), "Only   Header   \n");
    EXPECT_EQ(formatted({}, '-'), "");
    // The second column takes its width from the second row alone, and the rule covers it although
    // the first row has no such cell.
    EXPECT_EQ(formatted({{"a"}, {"b", "longer"}}, '='), "a   \n=== ======== \nb   longer   \n")
        << "rows of different lengths";
}

TEST(VqTableOutput, MachineReadable) {
    // ":" and "%" would upset a reader that splits at colons and decodes, so both forms are
    // expected to encode such cells. The newline in the last row is dropped in the plain form and
    // becomes %0A in the extended one.
    const VqRows rows{{"Name"}, {"a:b%c"}, {"x\ny"}};
    EXPECT_EQ(machine(rows, false),
              "qzcallhome:groupList:HEADER:version:reserved:reserved:Name:\n"
              "qzcallhome:groupList:0:1:::a%3Ab%25c:\n"
              "qzcallhome:groupList:0:1:::xy:\n");
    // The last "::" closes the empty fields in front of the final row's cell, so the substring is
    // that cell alone.
    EXPECT_EQ(machine(rows, true).substr(machine(rows, true).rfind("::") + 2), "x%0Ay:\n");
    EXPECT_EQ(machine({{"H"}}, false), "qzcallhome:groupList:HEADER:version:reserved:reserved:H:\n");
    // An empty verb leaves just the command name in the second field.
    EXPECT_EQ(machine({{"H"}}, false, ""), "qzcallhome:group:HEADER:version:reserved:reserved:H:\n");
    EXPECT_EQ(machine({}, true), "");
}

TEST(VqTableObject, InsertAppendAndEdit) {
    VqTable t(nullptr, '-', true);
    t.insert({"Name", "Node"}, {"g1", "node1"});
    // Cells are placed by column name, not by position. Extra is new and is added on the right,
    // with an empty cell in the older row, and the missing Name is empty in the new one. "%3A" is
    // stored decoded.
    t.insert({"Node", "Extra"}, {"node2", "e%3A1"});
    EXPECT_EQ(t.getTableRows(),
              (VqRows{{"Name", "Node", "Extra"}, {"g1", "node1", ""}, {"", "node2", "e:1"}}));
    EXPECT_EQ(t.getColumn("Node"), (std::vector<std::string>{"node1", "node2"}));
    // The row count includes the header: two data rows give 3.
    EXPECT_EQ(t.getSize(), std::make_pair(size_t(3), size_t(3)));
    t.insert({}, {"x"});
    EXPECT_EQ(t.getSize().first, 3u) << "an empty name list adds nothing";

    t.replaceHeader("Node", "Host");
    EXPECT_EQ(t.getTableRows()[0][1], "Host");
    EXPECT_EQ(t.getColumn("Host").size(), 2u);
    t.replaceValue("Host", "node2", "n2");
    EXPECT_EQ(t.getTableRows()[2][1], "n2");
    // An unknown column name is ignored, so g1 stays as it is.
    t.replaceValue("Missing", "g1", "zz");
    EXPECT_EQ(t.getTableRows()[1][0], "g1");
    t.replaceAllSubstrings("g", "G");
    EXPECT_EQ(t.getTableRows()[1][0], "G1");
}

TEST(VqTableObject, FiltersAndSort) {
    VqTable t(nullptr, '-', false);
    t.insert({"Name", "State"}, {"b", "up"});
    t.insert({"Name", "State"}, {"a", "down"});
    t.insert({"Name", "State"}, {"c", "up"});
    // Columns are found without regard to case. The header stays at index 0 and the sorted data
    // starts at 1; an unknown column gives 1.
    EXPECT_EQ(t.sortTable("name", 0), 0);
    EXPECT_EQ(t.getTableRows()[1][0], "a");
    EXPECT_EQ(t.getTableRows()[3][0], "c");
    EXPECT_EQ(t.sortTable("nope", 0), 1);
    // The last argument decides what happens to matching rows: false removes them, true keeps only
    // them.
    t.filterByRow("State", {"gone"}, false);
    EXPECT_EQ(t.getSize().first, 4u) << "removing a value no row holds changes nothing";
    t.filterByRow("STATE", {"up"}, true);
    EXPECT_EQ(t.getTableRows(), (VqRows{{"Name", "State"}, {"b", "up"}, {"c", "up"}}));
    // Keeps the named columns and drops the others; the two rows stay separate although they are
    // now equal.
    t.filterByHeader({"state"});
    EXPECT_EQ(t.getTableRows(), (VqRows{{"State"}, {"up"}, {"up"}}));
    EXPECT_EQ(t.getListRows().size(), 1u);
    VqTable empty(nullptr, '-', true);
    EXPECT_EQ(empty.sortTable("x", 0), 1);
}

TEST(VqTableObject, AppendFromMachineReadableLines) {
    VqTable t(nullptr, '-', true);
    t.append(std::string("p:groupList:HEADER:version:reserved:reserved:Name:Node:\n"
                         "p:groupList:0:1:::g1:node%3A1:\n"));
    ASSERT_EQ(t.getTableRows().size(), 2u);
    // The header line has "reserved" twice, but the table keeps one such column, in front of Name.
    // Positions are shifted by it, so the columns are better read by name.
    EXPECT_EQ(t.getTableRows()[0], (std::vector<std::string>{"reserved", "Name", "Node"}));
    EXPECT_EQ(t.getColumn("Node"), (std::vector<std::string>{"node:1"}));

    VqTable n(nullptr, '-', true);
    // The texts of several nodes go into one table. node2 has a header but no data and adds no
    // row, while node3 has no header and its "b" still lands under Name.
    n.append(std::map<std::string, std::string>{
        {"node1", "p:gL:HEADER:version:reserved:reserved:Name:\np:gL:0:1:::a:\n"},
        {"node2", "p:gL:HEADER:version:reserved:reserved:Name:"},
        {"node3", "p:gL:0:1:::b:"}});
    EXPECT_EQ(n.getColumn("Name"), (std::vector<std::string>{"a", "b"}));
    // A null map and a single line without a header both leave the table as it was.
    n.append(static_cast<const std::map<std::string, std::string>*>(nullptr));
    n.append(std::vector<std::string>{"only one line"});
    EXPECT_EQ(n.getColumn("Name").size(), 2u);
}

TEST(VqComparator, EqualityWithOptions) {
    struct Case {
        const char* why;
        std::string a, b;
        // The options are bits: 1 makes the comparison exact in case, 2 negates the result. With
        // 2, "x" and "X" count as equal and the answer is false.
        uint64_t options;
        bool want;
    } cases[] = {
        {"case ignored by default", "Abc", "aBC", 0, true},
        {"exact with bit 1", "Abc", "aBC", 1, false},
        {"negated", "x", "y", 2, true},
        {"negated equal", "x", "X", 2, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<VqComparatorFactory> unary(VqComparatorFactory::getUnaryStrComp(c.a, c.options));
        EXPECT_EQ((*unary)(c.b), c.want) << c.why;
        // The first argument is the index of the cell compared, so the "-" in front plays no part.
        std::unique_ptr<VqComparatorFactory> rows(VqComparatorFactory::getVectorComparator(1, c.options));
        EXPECT_EQ((*rows)({"-", c.a}, {"-", c.b}), c.want) << c.why;
    }
}

TEST(VqComparatorDeathTest, UsedTheWrongWayEndsTheProgram) {
    // Index 5 lies outside the one-cell rows used below, which ends the process with status 1
    // instead of giving false.
    std::unique_ptr<VqComparatorFactory> rows(VqComparatorFactory::getVectorComparator(5, 0));
    // No program object here, so the log would go to /var/zelt/tmp: only
    // the exit status is checked, in a child that has nowhere to write.
    EXPECT_EXIT((*rows)({"a"}, {"b"}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
