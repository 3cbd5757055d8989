// The message decoder: every message of the build expands back to its text,
// and hand-built records exercise words within words, interned-string
// references, the length limit and the empty record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/qstr.h"
#include "supervisor/shared/messages_all.h"
#include "supervisor/shared/messages_decode.h"

namespace {

// Expands msg into a buffer of exactly decompress_length bytes (on the host
// heap, so that a write past it is caught by the address sanitizer).
std::string expand(const tav_message_tables_t *tables, tav_rom_error_text_t msg) {
    size_t n = decompress_length(msg);
    std::unique_ptr<char[]> buf(new char[n]);
    char *r = tables ? tav_message_decode(tables, msg, buf.get()) : decompress(msg, buf.get());
    EXPECT_EQ(r, buf.get());
    EXPECT_EQ(buf[n - 1], '\0');
    return std::string(buf.get());
}

TEST(Messages, EveryMessageRoundTrips) {
    ASSERT_GT(tav_message_all_count, 0u);
    for (size_t i = 0; i < tav_message_all_count; i++) {
        const tav_message_text_t &m = tav_message_all[i];
        EXPECT_EQ(decompress_length(m.msg), strlen(m.text) + 1) << m.text;
        EXPECT_EQ(expand(nullptr, m.msg), m.text);
    }
}

// Between runs there is no heap: any allocation would end the program.
TEST(Messages, DecodingNeedsNoHeap) {
    ASSERT_FALSE(gc_alloc_possible());
    for (size_t i = 0; i < tav_message_all_count; i++) {
        char buf[256];
        decompress(tav_message_all[i].msg, buf);
        EXPECT_STREQ(buf, tav_message_all[i].text);
    }
}

// A small code of our own: builds the four tables from code lengths and words,
// and encodes symbol sequences into records the way the build does.
class TestCode {
  public:
    TestCode(const std::vector<std::pair<uint8_t, int>> &symbol_bits, const std::vector<std::vector<uint8_t>> &words)
        : lengths_(13, 0), wlencount_(10, 0) {
        // Canonical order: by code length, then as listed.
        for (int len = 1; len <= 13; len++) {
            for (const auto &[sym, bits] : symbol_bits) {
                if (bits == len) {
                    values_.push_back(sym);
                    lengths_[len - 1]++;
                    code_len_[sym] = len;
                }
            }
        }
        uint32_t code = 0;
        int prev = 0;
        for (size_t i = 0; i < values_.size(); i++) {
            int len = code_len_[values_[i]];
            code = i == 0 ? 0 : (code + 1) << (len - prev);
            codes_[values_[i]] = code;
            prev = len;
        }
        for (const auto &w : words) {
            wlencount_[w.size() - 2]++;
            words_.insert(words_.end(), w.begin(), w.end());
        }
        tables_ = {lengths_.data(), values_.data(), wlencount_.data(), words_.data()};
    }

    // One symbol: a character or word number; or a qstr reference (symbol 1, then 11 bits).
    struct Item {
        uint8_t sym;
        qstr q = 0;
    };

    std::vector<uint8_t> record(uint8_t length, const std::vector<Item> &items) const {
        std::vector<int> bits;
        for (const Item &it : items) {
            int len = code_len_.at(it.sym);
            uint32_t code = codes_.at(it.sym);
            for (int i = len - 1; i >= 0; i--) {
                bits.push_back((code >> i) & 1);
            }
            if (it.sym == 1) {
                for (int i = 10; i >= 0; i--) {
                    bits.push_back((int)((it.q >> i) & 1));
                }
            }
        }
        std::vector<uint8_t> rec{length};
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t b = 0;
            for (size_t k = 0; k < 8; k++) {
                b = (uint8_t)(b << 1 | (i + k < bits.size() ? bits[i + k] : 0));
            }
            rec.push_back(b);
        }
        return rec;
    }

    const tav_message_tables_t *tables() const { return &tables_; }

  private:
    std::vector<uint8_t> lengths_, values_, wlencount_, words_;
    std::map<uint8_t, int> code_len_;
    std::map<uint8_t, uint32_t> codes_;
    tav_message_tables_t tables_;
};

// Words 0x80 "ab" and 0x81 "cd" (2 symbols), 0x82 = 0x80 ' ' 0x81 (3 symbols),
// 0x83 = 0x82 '-' 0x82 0x80 (4 symbols): words nested three deep.
const TestCode &test_code() {
    static const TestCode code(
        {{' ', 3}, {'a', 3}, {'b', 3}, {0x80, 3}, {0x82, 3}, {1, 4}, {'c', 4}, {'d', 4}, {'-', 4}, {0xe9, 5},
         {0x81, 5}, {0x83, 5}},
        {{'a', 'b'}, {'c', 'd'}, {0x80, ' ', 0x81}, {0x82, '-', 0x82, 0x80}});
    return code;
}

std::string decode(const std::vector<uint8_t> &record) {
    // A heap copy of exactly the record's size: reading past it is caught.
    std::unique_ptr<uint8_t[]> rec(new uint8_t[record.size()]);
    memcpy(rec.get(), record.data(), record.size());
    return expand(test_code().tables(), rec.get());
}

TEST(Messages, HandBuiltRecords) {
    const TestCode &code = test_code();
    const qstr q_init = TAV_QSTR___init__;
    struct Case {
        const char *what;
        std::vector<uint8_t> record;
        std::string text;
    };
    const Case cases[] = {
        {"characters", code.record(4, {{'b'}, {'a'}, {'d'}, {' '}}), "bad "},
        {"only a qstr reference", code.record(8, {{1, q_init}}), "__init__"},
        {"qstr inside text", code.record(10, {{'a'}, {1, q_init}, {'b'}}), "a__init__b"},
        {"a word", code.record(2, {{0x81}}), "cd"},
        {"a word inside a word", code.record(6, {{0x82}, {'-'}}), "ab cd-"},
        {"words three deep", code.record(13, {{0x83}}), "ab cd-ab cdab"},
        {"stops after the stated length", code.record(3, {{0x83}}), "ab "},
        {"stops inside a qstr", code.record(4, {{1, q_init}}), "__in"},
        {"a character above 0x7f", code.record(2, {{0xe9}}), "\xc3\xa9"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decode(c.record), c.text) << c.what;
    }
}

// A record of length 0 is a single byte: the decoder must not touch a bit after it.
TEST(Messages, EmptyRecordReadsNoBit) {
    std::unique_ptr<uint8_t[]> rec(new uint8_t[1]{0});
    EXPECT_EQ(decompress_length(rec.get()), 1u);
    EXPECT_EQ(expand(test_code().tables(), rec.get()), "");
    EXPECT_EQ(expand(nullptr, rec.get()), "");
}

}  // namespace
