// Settling on plain numbers: a dump laid out as pages of glyph samples, one group per digit,
// and what tesseract is made to have read of each group.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../dumpscan/settle.h"
#include "harness.h"

namespace {

struct settle_row {
    const char *name;
    size_t size;
    std::vector<std::pair<int, int>> misread; // group, the digit tesseract read it as, a little more surely
    int named_by_person;                      // groups named rightly by a person, from 0 up
                                              // (a size of 0: the misreadings that compensate)
    bool sure;                                // every digit read, and rightly
    int merged = -1;                          // a digit whose glyphs fell in the group of the next
    bool sparse = false;                      // zeros but for one byte 7E and the header
    int lines_cut = 0;                        // the first page's last lines cut off by its picture
    bool midway = false; // (a size of 0) the two read as the digit midway between theirs, a third group's
    float own_vote = 0.6f;     // what the groups misread are read as their own digits
    int in_doubt = 0;          // groups left unsure where the checks hold, by other ways that hold too
    int between = -1;          // a digit one of whose glyphs fell in the next digit's group, nearly in its own
    int beside = -1;           // a digit one of whose glyphs, in its own group, stood nearly as near the next's
    int surer = -1;            // a digit whose group is read as itself more surely than the others
    bool unsurely = false;     // every other group read, a part of that, as the next digit
    bool twinned = false;      // the groups misread stand near other groups (a glyph split in two?)
    int stray_header = -1;     // a group the second page's header glyph of the encoding fell in
    int rotated = 0;           // the groups numbered from this digit's on, not from the zero's
    int between_glyphs = 1;    // glyphs of the digit between two groups, from its first on
};

const settle_row settle_rows[] = {
    {"every group read rightly: the first way holds", 300, {}, 0, true},
    {"two glyphs read as each other: the second way holds", 300, {{7, 3}, {3, 7}}, 0, true},
    // Three pairs read as each other: the true names are the eighth way tried, and the seven
    // before them, each holding by luck one time in 65 536 where no way is right, spend more
    // than the budget. Two pairs are the fourth way, within it.
    {"three pairs of glyphs read as each other: the true names come too late", 300,
     {{3, 4}, {4, 3}, {5, 6}, {6, 5}, {7, 8}, {8, 7}}, 0, false},
    {"two pairs of glyphs read as each other: the checksum tells the true names", 300,
     {{3, 4}, {4, 3}, {5, 6}, {6, 5}}, 0, true},
    // Six pairs, each group's glyphs near another's: the true names are the 64th way tried, too
    // late for the budget.
    {"six pairs of glyphs read as each other: the true names come too late", 300,
     {{3, 4}, {4, 3}, {5, 6}, {6, 5}, {7, 8}, {8, 7}, {9, 0xA}, {0xA, 9}, {0xB, 0xD}, {0xD, 0xB}, {0xE, 0xF}, {0xF, 0xE}},
     0, false, -1, false, 0, false, 0.6f, 0, -1, -1, -1, false, true},
    // Two glyphs read as each other, whose groups weigh alike in the checksum (found by
    // compensating_misreading below), so that the checksum holds for both readings: the true
    // names, nearly as likely, rival the first, and the two groups are left in doubt.
    {"two misreadings that make up for each other", 0, {}, 0, false, -1, false, 0, false, 0.6f, 2},
    // Naming both the third digit keeps the checksum as well; counted apart, as the chance of a
    // wrong way holding is, the two readings make it likelier than the true names, which only the
    // rule of one digit per group tells from it: not surely where the glyphs of the two stand near
    // other groups', as the pieces of a glyph split in two do; surely where three large groups
    // stand apart.
    {"two misreadings as one digit that make up for each other", 0, {}, 0, false, -1, false, 0, true, 0.6f, 2, -1, -1,
     -1, false, true},
    {"two misreadings as one digit that make up for each other, the glyphs apart", 0, {}, 0, true, -1, false, 0, true},
    // Read as each other more surely than as themselves, but not nearly surely enough for the
    // true names to be no rival: the swapped names hold, and the checksum cannot tell them.
    {"two glyphs of groups that weigh alike read as each other", 0, {}, 0, false, -1, false, 0, false, 0.2f, 2},
    {"every group named by a person", 40, {}, 16, true},
    {"a digit seen once, read rightly", 300, {}, 0, true, -1, true},
    {"two glyphs merged into one group: the checks fail, no digit is sure", 300, {}, 0, false, 8},
    {"a line cut off: the checksum cannot hold, no naming is tried", 300, {}, 0, false, -1, false, 1},
    // No way of naming the groups holds; read as its runner-up, the glyph makes every check hold.
    {"a glyph that stood between two groups, in the wrong one", 300, {}, 0, true, -1, false, 0, false, 0.6f, 0, 6},
    // Three such glyphs: eight ways of flipping them, each holding by luck one time in 65 536
    // where none is right, spend more than the budget.
    {"three glyphs that stood between two groups: too many ways to flip", 300, {}, 0, false, -1, false, 0, false, 0.6f,
     0, 6, -1, -1, false, false, -1, 0, 3},
    // Two such glyphs, the one in the wrong group and one in its own: only the first is flipped.
    {"a glyph between two groups in the wrong one, and one in its own", 300, {}, 0, true, -1, false, 0, false, 0.6f, 0, 6,
     0xA},
    // Each read only as its look-alike: the names that swap them are among the first tried.
    {"a B read only as 8, and the 8 as B", 300, {{0xB, 0x8}, {0x8, 0xB}}, 0, true, -1, false, 0, false, 0.0f},
    // The true names come first, as no two groups share a digit under them; but ways that name
    // two groups otherwise hold as well, and are not unlikely against digits read so barely:
    // those two are left unsure, and the others are sure.
    {"three glyphs read as other groups' digits, their own barely", 300, {{3, 5}, {9, 1}, {0xD, 4}}, 0, false, -1,
     false, 0, false, 0.04f, 2},
    // Where not every name is sure, a glyph that stood nearly as near another group is not either.
    {"names left in doubt, and a glyph that stood between two groups", 300, {{3, 5}, {9, 1}, {0xD, 4}}, 0, false, -1,
     false, 0, false, 0.04f, 3, -1, 0xA},
    // A 3 read as 8 less surely than the 8 is, and a D as the header's 0, among glyphs all read
    // unsurely: counted as likely as read, the 8 and the 0 they would be made the true names too
    // unlikely to confirm; two groups seldom share a digit, and the less sure seldom is it.
    {"glyphs read as the digits of groups read more surely, every glyph unsurely", 64, {{3, 8}, {0xD, 0}}, 0, true,
     -1, false, 0, false, 0.3f, 0, -1, -1, 8, true},
    {"two glyphs read as each other, the groups numbered from the 7's", 300, {{7, 3}, {3, 7}}, 0, true, -1, false, 0,
     false, 0.6f, 0, -1, -1, -1, false, false, -1, 7},
    // The 1s' group would take two digits from the headers, so they force none; named as its
    // group, the glyph makes the second page's header another's, and no way holds.
    {"the second page's header glyph of the encoding in the 1s' group", 300, {}, 0, false, -1, false, 0, false, 0.6f, 0,
     -1, -1, -1, false, false, 1},
};

struct laid_out {
    std::vector<page_read> pages;
    std::vector<int> group_of, runner_up;
    std::unique_ptr<bool[]> doubtful;
    std::vector<int> truth; // by sample
};

// Each sample its own index, in its group of the digit it shows.
void lay_out(const std::string &bytes, laid_out *dump)
{
    char header[8];
    snprintf(header, sizeof header, "00%04X", static_cast<unsigned>(bytes.size()));
    auto add = [&](int digit) {
        dump->truth.push_back(digit);
        dump->group_of.push_back(digit);
        dump->runner_up.push_back(-1);
        return static_cast<int>(dump->truth.size()) - 1;
    };
    for (size_t start = 0; start < bytes.size(); start += 128) {
        page_read page = {"page", 0, 0, {}, {}, 0};
        for (int k = 0; k < header_digits; k++)
            page.header[k] = add(header[k] <= '9' ? header[k] - '0' : header[k] - 'A' + 10);
        for (size_t at = start; at < bytes.size() && at < start + 128; at += 8) {
            int digits = static_cast<int>(std::min<size_t>(8, bytes.size() - at)) * 2;
            for (int k = 0; k < digits; k++) {
                unsigned char byte = static_cast<unsigned char>(bytes[at + static_cast<size_t>(k / 2)]);
                page.digits[page.lines][k] = add(k % 2 ? byte & 0xF : byte >> 4);
            }
            page.last_line_digits = digits;
            page.lines++;
        }
        dump->pages.push_back(page);
    }
    dump->doubtful.reset(new bool[dump->truth.size()]());
}

// What a group adds to the checksum's sum per unit of its digit (see settle.cpp), by sample.
std::vector<unsigned> weights_of(const laid_out &dump)
{
    std::vector<unsigned> weight(16, 0);
    for (size_t p = 0; p < dump.pages.size(); p++)
        for (int line = 0; line < dump.pages[p].lines; line++)
            for (int k = 0; k < (line + 1 == dump.pages[p].lines ? dump.pages[p].last_line_digits : 16); k++) {
                size_t byte = p * 128 + static_cast<size_t>(line) * 8 + static_cast<size_t>(k / 2);
                unsigned per_byte = byte >= 4 || byte == 2 ? 1 : byte == 3 ? 256 : 0;
                weight[static_cast<size_t>(dump.truth[static_cast<size_t>(dump.pages[p].digits[line][k])])] +=
                    per_byte * (k % 2 ? 1 : 16);
            }
    return weight;
}

// A save of 300 bytes with two digits outside the header (00 01 2C) whose groups weigh alike in
// the checksum, so that swapping their names keeps it (or, midway, naming both the digit midway
// between theirs): the first seed that has them.
void compensating_misreading(laid_out *dump, std::vector<std::pair<int, int>> *misread, bool midway)
{
    for (unsigned seed = 1;; seed++) {
        *dump = laid_out();
        lay_out(bram_file("SETTLE", random_bytes(284, seed)), dump);
        std::vector<unsigned> weight = weights_of(*dump);
        for (int a = 3; a < 16; a++)
            for (int b = a + 1; b < 16; b++)
                if (a != 12 && b != 12 && weight[static_cast<size_t>(a)] == weight[static_cast<size_t>(b)] &&
                    (!midway || ((a + b) % 2 == 0 && (a + b) / 2 != 12))) {
                    *misread = midway ? std::vector<std::pair<int, int>>{{a, (a + b) / 2}, {b, (a + b) / 2}}
                                      : std::vector<std::pair<int, int>>{{a, b}, {b, a}};
                    return;
                }
    }
}

// The groups numbered from another digit's on: group g becomes (g + by) % 16.
void rotate_groups(int by, laid_out *dump, float (*votes)[16], bool *twinned, int *given)
{
    for (int &group : dump->group_of)
        group = group < 0 ? group : (group + by) % 16;
    for (int &group : dump->runner_up)
        group = group < 0 ? group : (group + by) % 16;
    float vote_of[16][16];
    bool twinned_of[16];
    int given_of[16];
    for (int g = 0; g < 16; g++) {
        std::copy(votes[g], votes[g] + 16, vote_of[(g + by) % 16]);
        twinned_of[(g + by) % 16] = twinned[g];
        given_of[(g + by) % 16] = given[g];
    }
    for (int g = 0; g < 16; g++) {
        std::copy(vote_of[g], vote_of[g] + 16, votes[g]);
        twinned[g] = twinned_of[g];
        given[g] = given_of[g];
    }
}

TABLE_TEST(settling, is_sure_only_where_the_checks_confirm_within_the_budget, settle_row, settle_rows)
{
    const settle_row &row = GetParam();
    static laid_out dump;
    std::vector<std::pair<int, int>> misread = row.misread;
    if (row.size == 0) {
        compensating_misreading(&dump, &misread, row.midway);
    } else {
        dump = laid_out();
        std::string data = random_bytes(row.size - 16, static_cast<unsigned>(row.size));
        if (row.sparse)
            data = std::string(row.size - 17, '\0') + "\x7E";
        lay_out(bram_file("SETTLE", data), &dump);
    }
    for (int &group : dump.group_of)
        group = group == row.merged ? row.merged + 1 : group;
    for (int digit : {row.between, row.beside}) {
        auto glyph = dump.truth.begin() + header_digits;
        for (int k = 0; digit >= 0 && k < (digit == row.between ? row.between_glyphs : 1); k++, glyph++) {
            glyph = std::find(glyph, dump.truth.end(), digit);
            size_t s = static_cast<size_t>(glyph - dump.truth.begin());
            dump.group_of[s] = digit == row.between ? digit + 1 : digit;
            dump.runner_up[s] = digit == row.between ? digit : digit + 1;
            dump.doubtful[s] = true;
        }
    }
    if (row.stray_header >= 0)
        dump.group_of[static_cast<size_t>(dump.pages[1].header[0])] = row.stray_header;
    const int cut_off = -2; // the truth of a sample on a line cut off, which no page holds
    page_read &first = dump.pages[0];
    first.lines -= row.lines_cut;
    first.lines_cut = row.lines_cut;
    for (int line = first.lines; line < first.lines + row.lines_cut; line++)
        for (int sample : first.digits[line])
            dump.truth[static_cast<size_t>(sample)] = cut_off;
    static float votes[most_named][16];
    for (int g = 0; g < 16; g++)
        for (int d = 0; d < 16; d++)
            votes[g][d] = d == g ? 0.6f : 0.0f;
    for (auto [group, digit] : misread) {
        votes[group][digit] = 0.7f;
        votes[group][group] = row.own_vote;
    }
    if (row.surer >= 0)
        votes[row.surer][row.surer] = 0.9f;
    for (int g = 0; g < 16; g++)
        if (row.unsurely && g != row.surer)
            votes[g][(g + 1) % 16] = std::max(votes[g][(g + 1) % 16], 0.3f);
    static bool twinned[most_named];
    std::fill(twinned, twinned + most_named, false);
    for (auto [group, digit] : misread)
        twinned[group] = row.twinned;
    int given[most_named];
    for (int g = 0; g < 16; g++)
        given[g] = g < row.named_by_person ? g : unsure;
    rotate_groups(row.rotated, &dump, votes, twinned, given);
    reading read = {static_cast<int>(dump.pages.size()), dump.pages.data(), static_cast<int>(dump.truth.size()),
                    dump.group_of.data(), dump.runner_up.data(), dump.doubtful.get(), 16, votes, twinned,
                    {unsure, unsure, unsure, unsure, unsure, unsure}};
    static settled result;
    result = settled();
    settle(&read, given, &result);
    int wrong = 0, unread = 0;
    for (size_t s = 0; s < dump.truth.size(); s++) {
        if (dump.truth[s] == cut_off)
            continue;
        unread += result.digit[s] == unsure;
        wrong += result.digit[s] != unsure && result.digit[s] != dump.truth[s];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(unread == 0, row.sure) << unread << " digits unread";
    EXPECT_EQ(result.checks_hold, row.sure || row.in_doubt > 0); // names given (by a glyph book) are checked too
    std::vector<bool> doubted(16);
    for (size_t s = 0; s < dump.truth.size(); s++)
        if (dump.truth[s] >= 0 && result.digit[s] == unsure)
            doubted[static_cast<size_t>(dump.truth[s])] = true;
    if (result.checks_hold) {
        EXPECT_EQ(std::count(doubted.begin(), doubted.end(), true), row.in_doubt);
    }
    EXPECT_LE(result.risked, 1e-4) << result.checks_hold;
    if (row.lines_cut > 0) {
        EXPECT_EQ(result.risked, 0);
    }
}

} // namespace

// A group that holds the glyphs of two digits (the 8s fell in the 9s' group): the part of it
// that holds the other digit makes the checks hold under that digit alone; any other part, none.
struct part_row {
    const char *name;
    int part_shows; // the digit of the samples parted from the group of 9s
    int holding;    // the digit that makes every check hold, or unsure
};

const part_row part_rows[] = {
    {"the 8s of the group of 9s hold as 8", 8, 8},
    {"the 9s alone part: the 8s still fail", 9, unsure},
};

TABLE_TEST(parting, finds_the_one_digit_under_which_a_part_holds, part_row, part_rows)
{
    const part_row &row = GetParam();
    static laid_out dump;
    dump = laid_out();
    lay_out(bram_file("SETTLE", random_bytes(284, 300)), &dump);
    std::vector<int> part;
    for (size_t s = 0; s < dump.truth.size(); s++) {
        if (dump.truth[s] == 8)
            dump.group_of[s] = 9;
        if (dump.truth[s] == row.part_shows && s >= header_digits)
            part.push_back(static_cast<int>(s));
    }
    static float votes[most_named][16];
    static bool twinned[most_named];
    reading read = {static_cast<int>(dump.pages.size()), dump.pages.data(), static_cast<int>(dump.truth.size()),
                    dump.group_of.data(), dump.runner_up.data(), dump.doubtful.get(), 16, votes, twinned,
                    {unsure, unsure, unsure, unsure, unsure, unsure}};
    int name[most_named];
    for (int g = 0; g < 16; g++)
        name[g] = g;
    EXPECT_EQ(digit_that_holds(&read, name, part.data(), static_cast<int>(part.size())), row.holding);
}
