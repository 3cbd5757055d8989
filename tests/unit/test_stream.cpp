// The shared stream methods over a scripted fake stream: how partial transfers,
// try-again and errors of a stream's own functions become Python results.
//
// The fake stream follows a script: every call of its read (or write) function
// takes the next step, which delivers (accepts) some bytes, says try-again, or
// fails with an errno. A read step whose bytes do not fit the caller's buffer
// keeps the rest for the next call; an empty read script is the end of the
// stream, an empty write script accepts everything.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

using velmora_test::InterpTest;

namespace {

// For a write step only the length of data matters: data("xx") accepts two bytes, whatever they
// are. err is read only when kind is FAIL.
struct step_t {
    enum kind_t { DATA, AGAIN, FAIL } kind;
    std::string data;  // DATA: the bytes a read delivers, or as many bytes as a write accepts
    int err = 0;       // FAIL: the errno
};

step_t data(const std::string &bytes) { return {step_t::DATA, bytes}; }
step_t again() { return {step_t::AGAIN, ""}; }
step_t fail(int err) { return {step_t::FAIL, "", err}; }

// The two queues are consumed from the front, while written and the size and request lists only
// grow. A test that runs several cases on one script must refill or clear what it is about to
// compare.
struct script_t {
    std::deque<step_t> reads;
    std::deque<step_t> writes;
    std::string written;
    std::vector<tav_uint_t> read_sizes;   // the size of every read call
    std::vector<tav_uint_t> write_sizes;  // the size of every write call
    std::vector<tav_uint_t> requests;     // every ioctl request
    int ioctl_errno = 0;                  // non-zero: every ioctl fails with it
    tav_off_t pos = 0;                    // what seeks move
};

// The base must be the first member, because the interpreter handles the object through a pointer
// to it. The script is held by pointer since its containers need C++ destructors, which reclaiming
// interpreter memory does not run.
struct fake_stream_t {
    tav_obj_base_t base;
    script_t *script;  // host memory, outliving the object
};

// Casts without looking at the type, so it may be used only on objects made by StreamTest::stream.
script_t *script_of(tav_obj_t o) { return ((fake_stream_t *)TAV_OBJ_TO_PTR(o))->script; }

// The size is recorded before anything else, so calls that fail or find the end of the stream show
// up in read_sizes too. errcode is written only when TAV_STREAM_ERROR is returned.
tav_uint_t fake_read(tav_obj_t o, void *buf, tav_uint_t size, int *errcode) {
    script_t *s = script_of(o);
    s->read_sizes.push_back(size);
    if (s->reads.empty()) {
        return 0;
    }
    step_t &step = s->reads.front();
    if (step.kind != step_t::DATA) {
        *errcode = step.kind == step_t::AGAIN ? TAV_EAGAIN : step.err;
        // step is a reference to the front element, so its error must be copied out before the pop
        // destroys it.
        s->reads.pop_front();
        return TAV_STREAM_ERROR;
    }
    size_t n = std::min<size_t>(size, step.data.size());
    memcpy(buf, step.data.data(), n);
    // Bytes that did not fit stay in the same step: of 600 bytes, a read of 256 leaves 344 for the
    // next call. The step is removed only once it is empty.
    step.data.erase(0, n);
    if (step.data.empty()) {
        s->reads.pop_front();
    }
    return (tav_uint_t)n;
}

tav_uint_t fake_write(tav_obj_t o, const void *buf, tav_uint_t size, int *errcode) {
    script_t *s = script_of(o);
    s->write_sizes.push_back(size);
    size_t n = size;
    if (!s->writes.empty()) {
        // Unlike the read side, the step is copied, as a write uses it up in one call whatever the
        // amount. It can then be popped before its kind is looked at.
        step_t step = s->writes.front();
        s->writes.pop_front();
        if (step.kind != step_t::DATA) {
            *errcode = step.kind == step_t::AGAIN ? TAV_EAGAIN : step.err;
            return TAV_STREAM_ERROR;
        }
        // Accepting fewer bytes than offered is how the script forces a short write: "abcdef"
        // against data("xx") stores "ab" and returns 2, leaving the caller to offer the rest.
        n = std::min(n, step.data.size());
    }
    s->written.append((const char *)buf, n);
    return (tav_uint_t)n;
}

tav_uint_t fake_ioctl(tav_obj_t o, tav_uint_t request, uintptr_t arg, int *errcode) {
    script_t *s = script_of(o);
    // Recorded before the failure check, so a test can tell a request that failed from one that
    // was never sent.
    s->requests.push_back(request);
    if (s->ioctl_errno != 0) {
        *errcode = s->ioctl_errno;
        return TAV_STREAM_ERROR;
    }
    if (request == TAV_STREAM_SEEK) {
        tav_stream_seek_t *seek = (tav_stream_seek_t *)arg;
        // The seek structure carries values both ways: offset comes in as the wanted position or
        // distance and goes out as the new position. A whence other than 0 is taken as relative to
        // pos, so from 5 an offset of -2 gives 3.
        s->pos = seek->whence == 0 ? seek->offset : s->pos + seek->offset;
        seek->offset = s->pos;
    }
    // Flush, close and other requests have no effect beyond being recorded.
    return 0;
}

const tav_stream_p_t binary_proto = {.name = 0, .read = fake_read, .write = fake_write, .ioctl = fake_ioctl};
// Same functions as binary_proto; only is_text differs. With it set, the shared methods count
// characters and return str instead of bytes.
const tav_stream_p_t text_proto = {
    .name = 0, .read = fake_read, .write = fake_write, .ioctl = fake_ioctl, .is_text = 1};
// A stream that can only be read.
const tav_stream_p_t read_only_proto = {.name = 0, .read = fake_read};

TAV_DEFINE_CONST_OBJ_TYPE(binary_stream_type, TAV_QSTR_object, TAV_TYPE_FLAG_ITER_STREAM, iter,
                          tav_stream_unbuffered_iter, protocol, &binary_proto);
TAV_DEFINE_CONST_OBJ_TYPE(text_stream_type, TAV_QSTR_object, TAV_TYPE_FLAG_ITER_STREAM, iter,
                          tav_stream_unbuffered_iter, protocol, &text_proto);
// This type has no iter slot, and its protocol leaves write and ioctl null, which is what the
// tests for missing operations rely on.
TAV_DEFINE_CONST_OBJ_TYPE(read_only_stream_type, TAV_QSTR_object, TAV_TYPE_FLAG_NONE, protocol, &read_only_proto);

class StreamTest : public InterpTest {
  protected:
    // GoogleTest builds a new fixture for each test, so the script starts empty. Within a test,
    // all streams share it, and steps left by one stream are taken by the next.
    script_t script;

    tav_obj_t stream(const tav_obj_type_t *type = &binary_stream_type) {
        // The object lives on the interpreter's heap and holds only a pointer into the fixture, so
        // it must not be used after the test ends.
        fake_stream_t *o = tav_obj_malloc(fake_stream_t, type);
        o->script = &script;
        return TAV_OBJ_FROM_PTR(o);
    }
};

// The array behind the initializer list lives until the end of the calling expression, so passing
// its address is valid for the length of the call.
tav_obj_t call(const void *fun, std::initializer_list<tav_obj_t> args) {
    return tav_call_function_n_kw(TAV_OBJ_FROM_PTR(fun), args.size(), 0, args.begin());
}

tav_obj_t bytes_obj(const char *s) { return tav_obj_new_bytes((const byte *)s, strlen(s)); }
tav_obj_t small(tav_int_t v) { return TAV_OBJ_NEW_SMALL_INT(v); }

// What fn gave: the repr of its result, or the exception's type and first argument.
std::string outcome(const std::function<tav_obj_t()> &fn) {
    tav_obj_t result = TAV_OBJ_NULL;
    // If fn raises, the assignment never happens and result stays null, so it must not be printed;
    // the exception check comes first for that reason. For an OSError the first argument is the
    // errno, which gives texts such as "OSError 5".
    tav_obj_t exc = velmora_test::catch_exception([&] { result = fn(); });
    if (exc != TAV_OBJ_NULL) {
        return velmora_test::exception_type(exc) + " " + velmora_test::exception_message(exc);
    }
    return velmora_test::print_to_string(result, PRINT_REPR);
}

// A count argument that is not given.
constexpr tav_int_t NO_COUNT = INT32_MIN;

struct read_case_t {
    const char *name;
    std::vector<step_t> reads;
    // Any negative value makes the test call the method without a count, so a negative count
    // itself cannot be expressed in these cases.
    tav_int_t n;  // -1: read()
    const char *expected;
};

// ---- read ----------------------------------------------------------------------

TEST_F(StreamTest, BinaryReadTurnsPartialTransfersAndErrorsIntoResults) {
    // Try-again keeps what has already arrived: "ab" is returned, and None appears only when
    // nothing was read. Another error raises even after "ab", and those bytes are lost to the
    // caller. An empty result means the end of the stream, so it has to stay distinct from None.
    const read_case_t cases[] = {
        {"pieces are joined", {data("ab"), data("cd"), data("ef")}, 5, "b'abcde'"},
        {"the end truncates", {data("ab")}, 5, "b'ab'"},
        {"try-again after some bytes", {data("ab"), again(), data("cd")}, 5, "b'ab'"},
        {"try-again first", {again(), data("ab")}, 5, "None"},
        {"an error after some bytes", {data("ab"), fail(TAV_EIO)}, 5, "OSError 5"},
        {"an empty stream", {}, 3, "b''"},
        {"all of it", {data("ab"), data("cd")}, -1, "b'abcd'"},
        {"all, try-again first", {again(), data("ab")}, -1, "None"},
        {"all, try-again after some", {data("ab"), again(), data("cd")}, -1, "b'ab'"},
        {"all, an error", {data("ab"), fail(TAV_EBADF)}, -1, "OSError 9"},
    };
    for (const read_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning replaces the whole queue. Some cases stop early, for example before "cd" after
        // a try-again, and those steps would otherwise reach the next case.
        script.reads.assign(c.reads.begin(), c.reads.end());
        tav_obj_t s = stream();
        EXPECT_EQ(outcome([&] {
                      return c.n < 0 ? call(&tav_stream_read_obj, {s}) : call(&tav_stream_read_obj, {s, small(c.n)});
                  }),
                  c.expected);
    }
}

TEST_F(StreamTest, ReadZeroBytesAsksNothing) {
    script.reads = {data("ab")};
    EXPECT_EQ(outcome([&] { return call(&tav_stream_read_obj, {stream(), small(0)}); }), "b''");
    // An empty read_sizes shows that the result comes without calling the stream's read function,
    // so a count of 0 cannot block or use up input.
    EXPECT_TRUE(script.read_sizes.empty());
}

TEST_F(StreamTest, ReadAllGrowsInChunksOf256) {
    script.reads = {data(std::string(600, 'x'))};
    EXPECT_EQ(outcome([&] { return tav_obj_len(call(&tav_stream_read_obj, {stream()})); }), "600");
    // Full chunks grow the buffer; the last read asks only for the room left.
    EXPECT_EQ(script.read_sizes, (std::vector<tav_uint_t>{256, 256, 256, 168}));
}

// A character split between transfers is put together before it is counted or decoded. If the
// stream ends inside one, the read raises UnicodeError; its message is empty, hence the trailing
// space in the expected text.
TEST_F(StreamTest, TextReadCountsCharacters) {
    const read_case_t cases[] = {
        {"two-byte character, byte by byte", {data("h"), data("\xc3"), data("\xa9"), data("llo")}, 2, "'h\xc3\xa9'"},
        {"cut character completed", {data("h\xc3\xa9llo")}, 2, "'h\xc3\xa9'"},
        {"four-byte character", {data("a\xf0\x9f\x98\x80" "b")}, 2, "'a\xf0\x9f\x98\x80'"},
        {"short at the end", {data("ab")}, 5, "'ab'"},
        {"try-again first", {again()}, 2, "None"},
        {"try-again after a piece", {data("ab"), again()}, 3, "'ab'"},
        {"the end inside a character", {data("a\xc3")}, 2, "UnicodeError "},
        {"all of it", {data("h\xc3"), data("\xa9")}, -1, "'h\xc3\xa9'"},
    };
    for (const read_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        script.reads.assign(c.reads.begin(), c.reads.end());
        tav_obj_t s = stream(&text_stream_type);
        EXPECT_EQ(outcome([&] {
                      return c.n < 0 ? call(&tav_stream_read_obj, {s}) : call(&tav_stream_read_obj, {s, small(c.n)});
                  }),
                  c.expected);
    }
}

TEST_F(StreamTest, TextReadAsksOnlyForWhatIsMissing) {
    script.reads = {data("h\xc3\xa9llo")};
    EXPECT_EQ(outcome([&] { return call(&tav_stream_read_obj, {stream(&text_stream_type), small(2)}); }),
              "'h\xc3\xa9'");
    // Two bytes hold one character and half of the second: one more byte completes it.
    EXPECT_EQ(script.read_sizes, (std::vector<tav_uint_t>{2, 1}));
    // The bytes after the second character must still be in the stream. There is no way to hand
    // surplus bytes back, so asking for more than the missing ones would lose text for the next
    // read.
    EXPECT_EQ(script.reads.front().data, "llo");
}

// ---- readinto ----------------------------------------------------------------------

TEST_F(StreamTest, ReadintoFillsAWritableBuffer) {
    struct {
        const char *name;
        std::vector<step_t> reads;
        tav_int_t nbytes;  // NO_COUNT: not given
        const char *expected;
        const char *contents;
    } cases[] = {
        {"fills the buffer", {data("ab"), data("cd"), data("e")}, NO_COUNT, "4", "bytearray(b'abcd')"},
        {"up to nbytes", {data("abcd")}, 2, "2", "bytearray(b'ab\\x00\\x00')"},
        {"a negative nbytes reads nothing", {data("abcd")}, -3, "0", "bytearray(b'\\x00\\x00\\x00\\x00')"},
        {"the end", {data("a")}, NO_COUNT, "1", "bytearray(b'a\\x00\\x00\\x00')"},
        {"try-again first", {again()}, NO_COUNT, "None", "bytearray(b'\\x00\\x00\\x00\\x00')"},
        {"an error", {fail(TAV_EIO)}, NO_COUNT, "OSError 5", "bytearray(b'\\x00\\x00\\x00\\x00')"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script.reads.assign(c.reads.begin(), c.reads.end());
        tav_obj_t s = stream();
        // A new zeroed buffer for each case makes untouched bytes visible: with nbytes 2, the last
        // two must still be 0.
        tav_obj_t buf = tav_obj_new_bytearray_of_zeros(4);
        // The marker for a missing nbytes has to differ from -3, which is passed on as a real
        // argument and must read nothing.
        EXPECT_EQ(outcome([&] {
                      return c.nbytes == NO_COUNT ? call(&tav_stream_readinto_obj, {s, buf})
                                          : call(&tav_stream_readinto_obj, {s, buf, small(c.nbytes)});
                  }),
                  c.expected);
        EXPECT_EQ(velmora_test::print_to_string(buf, PRINT_REPR), c.contents);
    }
}

// A bytes object offers its data for reading only, so the request for a writable buffer fails and
// the immutable contents are not touched.
TEST_F(StreamTest, ReadintoRefusesAReadOnlyBuffer) {
    EXPECT_EQ(outcome([&] { return call(&tav_stream_readinto_obj, {stream(), bytes_obj("abcd")}); }),
              "TypeError object with buffer protocol required");
}

// ---- Lines --------------------------------------------------------------------------

TEST_F(StreamTest, ReadlineReadsOneByteAtATime) {
    const read_case_t cases[] = {
        {"keeps the newline", {data("ab\ncd")}, -1, "b'ab\\n'"},
        {"the last line", {data("cd")}, -1, "b'cd'"},
        {"at most size bytes", {data("abcd\n")}, 2, "b'ab'"},
        {"the end", {}, -1, "b''"},
        {"try-again first", {again(), data("ab\n")}, -1, "None"},
        {"try-again after some", {data("ab"), again(), data("c\n")}, -1, "b'ab'"},
        {"an error", {data("ab"), fail(TAV_EIO)}, -1, "OSError 5"},
    };
    for (const read_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        script.reads.assign(c.reads.begin(), c.reads.end());
        // The sizes add up across cases, so they are cleared for the check below to see only this
        // call's reads.
        script.read_sizes.clear();
        tav_obj_t s = stream();
        EXPECT_EQ(outcome([&] {
                      return c.n < 0 ? call(&tav_stream_unbuffered_readline_obj, {s})
                                     : call(&tav_stream_unbuffered_readline_obj, {s, small(c.n)});
                  }),
                  c.expected);
        // Reading single bytes is what lets the call stop exactly after the newline. A larger read
        // could take part of the next line, and an unbuffered stream has nowhere to keep it.
        for (tav_uint_t size : script.read_sizes) {
            EXPECT_EQ(size, 1u);
        }
    }
}

// The accented letter arrives in two one-byte reads, so the line has to be collected as bytes and
// turned into str as a whole.
TEST_F(StreamTest, TextReadlineGivesStr) {
    script.reads = {data("h\xc3\xa9\nx")};
    EXPECT_EQ(outcome([&] { return call(&tav_stream_unbuffered_readline_obj, {stream(&text_stream_type)}); }),
              "'h\xc3\xa9\\n'");
}

// The last line counts even without a newline: "c" is returned, and only the empty result after it
// ends the list.
TEST_F(StreamTest, ReadlinesAndIterationStopAtTheFirstEmptyLine) {
    script.reads = {data("a\nb\n"), data("c")};
    EXPECT_EQ(outcome([&] { return call(&tav_stream_unbuffered_readlines_obj, {stream()}); }),
              "[b'a\\n', b'b\\n', b'c']");
    // Try-again ends the lines as the end of the stream does.
    script.reads = {data("a\n"), again(), data("b\n")};
    EXPECT_EQ(outcome([&] {
                  tav_obj_t lines = tav_obj_new_list(0, nullptr);
                  tav_obj_t s = stream();
                  // No iterator buffer is needed, because the stream itself is returned and
                  // nothing has to be created to walk it.
                  tav_obj_t it = tav_getiter(s, nullptr);
                  EXPECT_EQ(it, s);  // a stream is its own iterator
                  tav_obj_t line;
                  // After "a\n" the next step is try-again, so the loop ends there and "b\n" stays
                  // unread in the script.
                  while ((line = tav_iternext(it)) != TAV_OBJ_STOP_ITERATION) {
                      tav_obj_list_append(lines, line);
                  }
                  return lines;
              }),
              "[b'a\\n']");
}

// ---- write -----------------------------------------------------------------------------

TEST_F(StreamTest, WriteLoopsUntilEverythingIsTaken) {
    struct {
        const char *name;
        std::vector<step_t> writes;
        const char *expected;
        const char *written;
    } cases[] = {
        {"all at once", {}, "6", "abcdef"},
        {"in pieces", {data("xx"), data("xx")}, "6", "abcdef"},
        {"try-again first", {again()}, "None", ""},
        {"try-again after some", {data("xx"), again()}, "2", "ab"},
        {"an error", {fail(TAV_ENOSPC)}, "OSError 28", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script.writes.assign(c.writes.begin(), c.writes.end());
        script.written.clear();
        tav_obj_t s = stream();
        EXPECT_EQ(outcome([&] { return call(&tav_stream_write_obj, {s, bytes_obj("abcdef")}); }), c.expected);
        EXPECT_EQ(script.written, c.written);
    }
    // The cases above have added their own sizes to the list, so it is cleared before this run.
    script.write_sizes.clear();
    script.writes = {data("xx"), data("xx")};
    outcome([&] { return call(&tav_stream_write_obj, {stream(), bytes_obj("abcdef")}); });
    // Each call offers all that is left: 6 bytes, then 4, then 2. The last is taken in full
    // because the write script has run out by then.
    EXPECT_EQ(script.write_sizes, (std::vector<tav_uint_t>{6, 4, 2}));
}

// Out-of-range arguments are clamped, not refused: an offset of 4 with a count of 10 leaves "ef",
// and an offset of 9 or a negative count leaves nothing. A single number is a count; only with two
// numbers is the first an offset.
TEST_F(StreamTest, WriteTakesACountOrAnOffsetAndCount) {
    struct {
        const char *name;
        tav_int_t off, n;  // off -1: write(buf, n)
        const char *written;
    } cases[] = {
        {"first n", -1, 3, "abc"},
        {"n past the end", -1, 10, "abcdef"},
        {"negative n", -1, -2, ""},
        {"offset and count", 2, 3, "cde"},
        {"count past the end", 4, 10, "ef"},
        {"offset past the end", 9, 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script.written.clear();
        tav_obj_t s = stream();
        std::string r = outcome([&] {
            return c.off < 0 ? call(&tav_stream_write_obj, {s, bytes_obj("abcdef"), small(c.n)})
                             : call(&tav_stream_write_obj, {s, bytes_obj("abcdef"), small(c.off), small(c.n)});
        });
        EXPECT_EQ(script.written, c.written);
        // The returned count is the clamped one, so a call with nothing to write gives 0 and not
        // None.
        EXPECT_EQ(r, std::to_string(strlen(c.written)));
    }
}

TEST_F(StreamTest, WriteHelpers) {
    // The print sink adaptor drops text the stream cannot take now.
    script.writes = {again()};
    tav_obj_t s = stream();
    EXPECT_EQ(outcome([&] {
                  // The adaptor returns nothing, so a print sink cannot learn of the refusal: this
                  // call uses up the try-again step and "hi" is gone, while the next call goes
                  // through.
                  tav_stream_write_adaptor(TAV_OBJ_TO_PTR(s), "hi", 2);
                  tav_stream_write_adaptor(TAV_OBJ_TO_PTR(s), "there", 5);
                  return tav_const_none;
              }),
              "None");
    EXPECT_EQ(script.written, "there");
    // The once flag returns after the first transfer.
    script.reads = {data("ab"), data("cd")};
    char buf[4];
    // Starts at a value that is not a success code, so the check for 0 below proves that the call
    // itself set it.
    int errcode = -1;
    tav_uint_t n = 0;
    outcome([&] {
        // Four bytes are asked for and the first step gives two. Without the once flag the loop
        // would go on and take "cd" as well.
        n = tav_stream_rw(s, buf, 4, &errcode, TAV_STREAM_RW_ONCE);
        return tav_const_none;
    });
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(errcode, 0);
}

// ---- seek, flush, close, context manager -------------------------------------------------------

TEST_F(StreamTest, SeekAndTellGoThroughIoctl) {
    tav_obj_t s = stream();
    EXPECT_EQ(outcome([&] { return call(&tav_stream_seek_obj, {s, small(5)}); }), "5");
    EXPECT_EQ(outcome([&] { return call(&tav_stream_seek_obj, {s, small(-2), small(1)}); }), "3");
    // Telling the position is itself a seek request, one that moves by nothing and reads back the
    // offset the stream reports; hence three seek requests in the list.
    EXPECT_EQ(outcome([&] { return call(&tav_stream_tell_obj, {s}); }), "3");
    EXPECT_EQ(script.requests, (std::vector<tav_uint_t>{TAV_STREAM_SEEK, TAV_STREAM_SEEK, TAV_STREAM_SEEK}));
    // A negative absolute position is refused before the stream is asked.
    EXPECT_EQ(outcome([&] { return call(&tav_stream_seek_obj, {s, small(-1)}); }), "OSError 22");
    // Still three requests: the errno 22 came from the method's own check, not from the stream.
    EXPECT_EQ(script.requests.size(), 3u);
    script.ioctl_errno = TAV_EBADF;
    EXPECT_EQ(outcome([&] { return call(&tav_stream_tell_obj, {s}); }), "OSError 9");
}

TEST_F(StreamTest, FlushCloseAndTheContextManager) {
    tav_obj_t s = stream();
    EXPECT_EQ(outcome([&] { return call(&tav_stream_flush_obj, {s}); }), "None");
    EXPECT_EQ(outcome([&] { return call(&tav_stream_close_obj, {s}); }), "None");
    // Entering returns the same object and sends no request, so the list below has no entry for
    // it.
    EXPECT_EQ(outcome([&] { return call(&tav_stream___enter___obj, {s}) == s ? tav_const_true : tav_const_false; }),
              "True");
    EXPECT_EQ(outcome([&] {
                  return call(&tav_stream___exit___obj, {s, tav_const_none, tav_const_none, tav_const_none});
              }),
              "None");
    // The second close comes from __exit__, which passes it on although the stream was closed
    // before; a stream used in a with statement must therefore accept being closed twice.
    EXPECT_EQ(script.requests,
              (std::vector<tav_uint_t>{TAV_STREAM_FLUSH, TAV_STREAM_CLOSE, TAV_STREAM_CLOSE}));
    script.ioctl_errno = TAV_EIO;
    EXPECT_EQ(outcome([&] { return call(&tav_stream_close_obj, {s}); }), "OSError 5");
}

// Two kinds of lack give the same message: an object with no stream protocol at all, such as an
// int, and a stream whose protocol leaves the needed function null. Seek and flush both depend on
// ioctl, so a stream without it refuses both.
TEST_F(StreamTest, OperationsAStreamLacks) {
    const char *unsupported = "OSError stream operation not supported";
    EXPECT_EQ(outcome([&] { return call(&tav_stream_read_obj, {small(3)}); }), unsupported);
    EXPECT_EQ(outcome([&] { return call(&tav_stream_write_obj, {bytes_obj("x"), bytes_obj("x")}); }),
              unsupported);
    tav_obj_t ro = stream(&read_only_stream_type);
    EXPECT_EQ(outcome([&] { return call(&tav_stream_write_obj, {ro, bytes_obj("x")}); }), unsupported);
    EXPECT_EQ(outcome([&] { return call(&tav_stream_flush_obj, {ro}); }), unsupported);
    EXPECT_EQ(outcome([&] { return call(&tav_stream_seek_obj, {ro, small(0)}); }), unsupported);
    // The lookup itself does not raise: it returns null for an object that is no stream, and
    // otherwise the type's own protocol table.
    EXPECT_EQ(tav_get_stream(small(1)), nullptr);
    EXPECT_EQ(tav_get_stream(ro), &read_only_proto);
}

}  // namespace
