// The parser: tree shapes of representative statements and expressions, the
// simplifications made while building (parentheses, tuples of constants, lone
// constants), constant folding and what is left unfolded, const() definitions,
// errno constants, syntax errors with their messages and lines, deep nesting,
// and that the lexer is always freed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace {

using velmora_test::InterpTest;

// Each TAV_TOKEN entry of the included list becomes its name as a string, in list order, and the
// other macro arguments are ignored. tree_str indexes this array directly with the argument of a
// token leaf, so the entries of the list must stand in the order of the token numbers.
const char *const token_names[] = {
#define TAV_TOKEN(num, name, text, cls) #name,
#include "py/tokens.def"
#undef TAV_TOKEN
};

// Built in the same way from the grammar list and indexed by the kind of a struct node. A rule
// whose position here differed from its RULE_ value would print under another rule's name and
// break the expected trees.
const char *const rule_names[] = {
#define TAV_RULE(id, name, kind, flags, ...) #name,
#include "py/grammar.def"
#undef TAV_RULE
};

// A parse tree as text: null, numbers, identifiers, 'strings', token names,
// const(<repr>) and rule(children...).
std::string tree_str(tav_parse_node_t pn) {
    // Null and small integers are dealt with before the general leaf test, because the switch on
    // leaf kinds below has no case for either of them.
    if (tav_parse_node_is_null(pn)) {
        return "null";
    }
    if (tav_parse_node_is_small_int(pn)) {
        return std::to_string(tav_parse_node_leaf_small_int(pn));
    }
    if (tav_parse_node_is_leaf(pn)) {
        uintptr_t arg = tav_parse_node_leaf_arg(pn);
        // Strings get quotes so that the string 'a' and the identifier a differ in the text.
        // Nothing inside the quotes is escaped. An unexpected leaf kind gives "?leaf", which fails
        // the comparison and shows where it sits in the tree.
        switch (tav_parse_node_leaf_kind(pn)) {
            case TAV_PARSE_NODE_ID: return qstr_str(arg);
            case TAV_PARSE_NODE_STRING: return "'" + std::string(qstr_str(arg)) + "'";
            case TAV_PARSE_NODE_TOKEN: return token_names[arg];
            default: return "?leaf";
        }
    }
    tav_parse_node_struct_t *pns = tav_parse_node_struct(pn);
    size_t kind = tav_parse_node_struct_kind(pns);
    // This node carries an object instead of child nodes, so it has to be caught before the loop
    // that reads nodes[]. Printing by repr keeps 1.5 and '1.5' apart.
    if (kind == RULE_const_object) {
        return "const(" +
               velmora_test::print_to_string(tav_parse_node_const_object(pns), PRINT_REPR) + ")";
    }
    std::string out = std::string(rule_names[kind]) + "(";
    // Children are printed depth first, null ones included, so the position of an optional part
    // stays visible. A node without children gives empty parentheses, as in pass_stmt(). The
    // recursion uses native stack in proportion to the depth of the finished tree.
    for (size_t i = 0; i < tav_parse_node_struct_num_nodes(pns); ++i) {
        out += (i > 0 ? ", " : "") + tree_str(pns->nodes[i]);
    }
    return out + ")";
}

// Either tree is filled or the exception fields are, not both. Tests read an empty exc_type as
// success, and line stays 0 when there was no exception or it had no traceback entry.
struct parse_result_t {
    std::string tree;      // the tree, when parsing succeeded
    std::string exc_type;  // else the exception
    std::string message;
    size_t line = 0;  // line of its first traceback entry
};

// Lexer and parser both run inside catch_exception, so an error raised by either comes back as an
// object, and TAV_OBJ_NULL means that nothing was raised. The outcome is copied into host strings,
// which stay valid after the tree is cleared or the interpreter is restarted.
parse_result_t parse_source(const std::string &src,
                            tav_parse_input_kind_t kind = TAV_PARSE_FILE_INPUT) {
    parse_result_t result;
    // Declared outside the lambda so that the parsed tree is still there once catch_exception
    // returns.
    tav_parse_tree_t tree = {};
    tav_obj_t exc = velmora_test::catch_exception([&] {
        tav_lexer_t *lex =
            tav_lexer_new_from_str_len(TAV_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        // The parser takes over the lexer and frees it, so there is no call to free it here on
        // either path; LexerIsFreedOnSuccessAndOnError checks this.
        tree = tav_parse(lex, kind);
    });
    if (exc != TAV_OBJ_NULL) {
        result.exc_type = velmora_test::exception_type(exc);
        result.message = velmora_test::exception_message(exc);
        size_t n = 0;
        size_t *values = nullptr;
        tav_obj_exception_get_traceback(exc, &n, &values);
        // The traceback is a flat array in which one entry takes at least three values; the first
        // is the source name and the second the line. With no entry the line stays 0, which no row
        // of SyntaxErrors expects, so a missing traceback fails there.
        if (n >= 3) {
            EXPECT_EQ(values[0], (size_t)TAV_QSTR__lt_string_gt_);
            result.line = values[1];
        }
        return result;
    }
    // The text must be made before the clear, since the nodes live in the chunks that the clear
    // releases. The check after it makes sure that the tree is left without a pointer to a
    // released chunk.
    result.tree = tree_str(tree.root);
    tav_parse_tree_clear(&tree);
    EXPECT_EQ(tree.chunk, nullptr);
    return result;
}

// The input kind comes last with a default, so a row for ordinary file input needs only its source
// and its expected tree.
struct shape_case_t {
    const char *src;
    const char *tree;
    tav_parse_input_kind_t kind = TAV_PARSE_FILE_INPUT;
};

// The exception type is compared before the tree, with the message attached, so a source that
// fails to parse reports its error and not just an empty tree. A failing row does not stop the
// rows after it, and the trace names the source at fault.
void check_shapes(const std::vector<shape_case_t> &cases) {
    for (const shape_case_t &c : cases) {
        SCOPED_TRACE(c.src);
        parse_result_t r = parse_source(c.src, c.kind);
        EXPECT_EQ(r.exc_type, "") << r.message;
        EXPECT_EQ(r.tree, c.tree);
    }
}

class ParserTest : public InterpTest {};

// A rule left with one significant child gives way to that child: one statement is itself the
// root, while two need a file_input_2 around them. Absent optional parts stay as null, as in
// return_stmt(null). A leading blank line leaves a NEWLINE child, but a trailing semicolon adds
// nothing.
TEST_F(ParserTest, ModuleShapes) {
    check_shapes({
        {"", "file_input(null)"},
        {"x = 1\n", "expr_stmt(x, 1)"},
        {"\nx = 1\n", "file_input_2(NEWLINE, expr_stmt(x, 1))"},
        {"a = 1\nb = 2\n", "file_input_2(expr_stmt(a, 1), expr_stmt(b, 2))"},
        {"x = 1; y = 2;\n", "simple_stmt_2(expr_stmt(x, 1), expr_stmt(y, 2))"},
        {"pass\n", "pass_stmt()"},
        {"del a, b\n", "del_stmt(exprlist(a, b))"},
        {"return\n", "return_stmt(null)"},
        {"raise E from e\n", "raise_stmt(raise_stmt_arg(E, e))"},
        {"import a.b as c, d\n",
         "import_name(dotted_as_names(dotted_as_name(dotted_name(a, b), c), d))"},
        {"from . import (x, y as z)\n",
         "import_from(DEL_PERIOD, import_as_names(import_as_name(x, null), "
         "import_as_name(y, z)))"},
        {"from .. m import *\n",
         "import_from(import_from_2b(one_or_more_period_or_ellipsis(DEL_PERIOD, "
         "DEL_PERIOD), m), OP_STAR)"},
        {"global a, b\n", "global_stmt(name_list(a, b))"},
        {"assert x, 'm'\n", "assert_stmt(x, 'm')"},
        {"x += 1\n", "expr_stmt(x, expr_stmt_augassign(DEL_PLUS_EQUAL, 1))"},
        {"a = b = c\n", "expr_stmt(a, expr_stmt_assign_list(b, c))"},
        {"x: int = 3\n", "expr_stmt(x, annassign(int, 3))"},
        {"a, *b = c\n", "expr_stmt(testlist_star_expr(a, star_expr(b)), c)"},
    });
}

// A lone elif stands directly in its slot, while two are wrapped in if_stmt_elif_list, so code
// that walks the tree has to accept both. Blocks work alike: one statement stands bare, several go
// into suite_block_stmts. For a parameter with a default, the children are name, annotation and
// value, so b=1 gives typedargslist_name(b, null, 1).
TEST_F(ParserTest, CompoundStatementShapes) {
    check_shapes({
        {"if a:\n    b\nelif c:\n    d\nelse:\n    e\n",
         "if_stmt(a, expr_stmt(b, null), if_stmt_elif(c, expr_stmt(d, null)), expr_stmt(e, null))"},
        {"if a: b\nelif c: d\nelif e: f\n",
         "if_stmt(a, expr_stmt(b, null), if_stmt_elif_list(if_stmt_elif(c, expr_stmt(d, null)), "
         "if_stmt_elif(e, expr_stmt(f, null))), null)"},
        {"while x: pass\n", "while_stmt(x, pass_stmt(), null)"},
        {"for i, j in x:\n    pass\n    pass\n",
         "for_stmt(exprlist(i, j), x, suite_block_stmts(pass_stmt(), pass_stmt()), null)"},
        {"try:\n  a\nexcept E as e:\n  b\nfinally:\n  c\n",
         "try_stmt(expr_stmt(a, null), "
         "try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E, e), "
         "expr_stmt(b, null)), null, try_stmt_finally(expr_stmt(c, null))))"},
        {"try:\n  a\nexcept:\n  b\n",
         "try_stmt(expr_stmt(a, null), try_stmt_except(null, expr_stmt(b, null)))"},
        {"with a as b, c: pass\n", "with_stmt(with_stmt_list(with_item(a, b), c), pass_stmt())"},
        {"def f(a, b=1, *c, d: int, **e) -> r:\n    pass\n",
         "funcdef(f, typedargslist(a, typedargslist_name(b, null, 1), typedargslist_star(tfpdef(c, "
         "null)), "
         "typedargslist_name(d, int, null), typedargslist_dbl_star(e, null)), r, pass_stmt(), "
         "null)"},
        {"@d.e(1)\nclass A(B):\n    pass\n",
         "decorated(decorator(dotted_name(d, e), trailer_paren(1)), classdef(A, B, pass_stmt(), "
         "null))"},
        {"async def f(): await x\n",
         "async_stmt(funcdef(f, null, null, expr_stmt(atom_expr_await(x, null), null), null))"},
    });
}

// Parentheses vanish around a single expression but stay as atom_paren around a tuple, so (a,)
// keeps a testlist_comp with one child and differs from a. A list of constants stays a list node,
// while the constant tuple in y[1, 2] becomes one object. Power binds tighter than the sign, hence
// factor_2 around power for -y ** 2. An f-string turns into a call of format on '{}b', and
// adjacent bytes literals are joined.
TEST_F(ParserTest, ExpressionShapes) {
    check_shapes({
        {"x = (1)\n", "expr_stmt(x, 1)"},
        {"x = ((y))\n", "expr_stmt(x, y)"},
        {"x = ()\n", "expr_stmt(x, atom_paren(null))"},
        {"x = (a, 1)\n", "expr_stmt(x, atom_paren(testlist_comp(a, 1)))"},
        {"x = (a,)\n", "expr_stmt(x, atom_paren(testlist_comp(a)))"},
        {"x = (a, b, c)\n", "expr_stmt(x, atom_paren(testlist_comp(a, b, c)))"},
        {"x = [a, b, c]\n", "expr_stmt(x, atom_bracket(testlist_comp(a, b, c)))"},
        {"x = [1, 2]\n", "expr_stmt(x, atom_bracket(testlist_comp(1, 2)))"},
        {"x = [i for i in y if i]\n",
         "expr_stmt(x, atom_bracket(testlist_comp(i, comp_for(i, y, comp_if(i, null), "
         "null))))"},
        {"x = {1: 2, 3: 4}\n",
         "expr_stmt(x, atom_brace(dictorsetmaker(dictorsetmaker_item(1, 2), "
         "dictorsetmaker_list(dictorsetmaker_item(3, 4)))))"},
        {"x = a < b <= c\n", "expr_stmt(x, comparison(a, OP_LESS, b, OP_LESS_EQUAL, c))"},
        {"x = a is not b\n", "expr_stmt(x, comparison(a, comp_op_is(comp_op_is_not()), b))"},
        {"x = a not in b\n", "expr_stmt(x, comparison(a, comp_op_not_in(), b))"},
        {"x = a if b else c\n", "expr_stmt(x, test_if_expr(a, test_if_else(b, c)))"},
        {"f = lambda a, *b: a\n",
         "expr_stmt(f, lambdef(varargslist(a, varargslist_star(b)), a, null))"},
        {"x = f(a, *b, k=1, **c)\n",
         "expr_stmt(x, atom_expr_normal(f, trailer_paren(arglist(a, arglist_star(b), argument(k, "
         "1), "
         "arglist_dbl_star(c)))))"},
        {"x = a.b[1:2, ::3]\n",
         "expr_stmt(x, atom_expr_normal(a, atom_expr_trailers(trailer_period(b), "
         "trailer_bracket(subscriptlist("
         "subscript_2(1, subscript_3(2)), subscript_3(subscript_3c(3)))))))"},
        {"x = y[1, 2]\n", "expr_stmt(x, atom_expr_normal(y, trailer_bracket(const((1, 2)))))"},
        {"x = -y ** 2\n", "expr_stmt(x, factor_2(OP_MINUS, power(y, 2)))"},
        {"x = (yield)\n", "expr_stmt(x, yield_expr(null))"},
        {"(x := 1)\n", "expr_stmt(namedexpr_test(x, 1), null)"},
        {"f(a,\n  b)\n", "expr_stmt(atom_expr_normal(f, trailer_paren(arglist(a, b))), null)"},
        {"x = f'{a}b'\n",
         "expr_stmt(x, atom_expr_normal('{}b', atom_expr_trailers(trailer_period(format), "
         "trailer_paren(arglist(a)))))"},
        {"x = b'ab' b'c'\n", "expr_stmt(x, const(b'abc'))"},
    });
}

// A tuple becomes one constant object only when each element is already constant, so inner parts
// have to be reduced first: -4.5, (3.5, -4.5) and 2**40 are ready before the outer tuple is built.
// Short strings and small integers are leaves on their own, while the long string, floats and big
// integers need a const node. The last row sets 2**30 - 1 beside 2**30, and both must come out of
// the tuple exact.
TEST_F(ParserTest, ConstantsAndTuples) {
    check_shapes({
        {"x = (1,)\n", "expr_stmt(x, const((1,)))"},
        {"x = (1, 2)\n", "expr_stmt(x, const((1, 2)))"},
        {"x = 1, 2\n", "expr_stmt(x, const((1, 2)))"},
        {"x = 1,\n", "expr_stmt(x, const((1,)))"},
        {"x = (None, True, ..., 'a', ())\n",
         "expr_stmt(x, const((None, True, Ellipsis, 'a', ())))"},
        {"x = (-1.5, 2.5, (3.5, -4.5), 2**40)\n",
         "expr_stmt(x, const((-1.5, 2.5, (3.5, -4.5), 1099511627776)))"},
        {"x = ((1.5,), 2)\ny = 3\n",
         "file_input_2(expr_stmt(x, const(((1.5,), 2))), expr_stmt(y, 3))"},
        {"x = 'a long string, not interned'\n",
         "expr_stmt(x, const('a long string, not interned'))"},
        {"x = 12345678901234567890\n", "expr_stmt(x, const(12345678901234567890))"},
        {"x = 1073741823, 1073741824\n", "expr_stmt(x, const((1073741823, 1073741824)))"},
    });
}

// In file input a statement that is only a constant has no effect, so it becomes pass_stmt(),
// docstrings included, and still keeps its place among the statements. A bare name is kept because
// looking it up can raise. Single input keeps the constant as an expression statement, after
// folding, so 1 + 2 gives expr_stmt(3, null).
TEST_F(ParserTest, LoneConstants) {
    check_shapes({
        {"'''doc'''\nx = 1\n", "file_input_2(pass_stmt(), expr_stmt(x, 1))"},
        {"def f():\n    'doc'\n    return 1\n",
         "funcdef(f, null, null, suite_block_stmts(pass_stmt(), return_stmt(1)), null)"},
        {"1\nNone\n...\n(1, 2)\n",
         "file_input_2(pass_stmt(), pass_stmt(), pass_stmt(), pass_stmt())"},
        {"x\n", "expr_stmt(x, null)"},
        {"'abc'\n", "expr_stmt('abc', null)", TAV_PARSE_SINGLE_INPUT},
        {"1 + 2\n", "expr_stmt(3, null)", TAV_PARSE_SINGLE_INPUT},
        {"\n", "NEWLINE", TAV_PARSE_SINGLE_INPUT},
        {"1 + x", "eval_input(arith_expr(1, OP_PLUS, x), eval_input_2())", TAV_PARSE_EVAL_INPUT},
    });
}

// An operator chain is folded only as a whole: 1 + y + 2 stays untouched, while (1 + 2) * y has
// its inner sum reduced to 3. Division and remainder follow Python's rounding towards minus
// infinity, so -7 // 2 is -4 and -7 % 2 is 1. Power groups from the right, so 2 ** 3 ** 2 is 2 **
// 9 = 512. In 2 ** 30 - 1 the result returns to a plain integer leaf.
TEST_F(ParserTest, NumericFolding) {
    check_shapes({
        {"x = 1 + 2 * 3\n", "expr_stmt(x, 7)"},
        {"x = 1 + y + 2\n", "expr_stmt(x, arith_expr(1, OP_PLUS, y, OP_PLUS, 2))"},
        {"x = (1 + 2) * y\n", "expr_stmt(x, term(3, OP_STAR, y))"},
        {"x = 7 // 2, -7 // 2, -7 % 2, 7 % -2\n", "expr_stmt(x, const((3, -4, 1, -1)))"},
        {"x = 1 / 4\n", "expr_stmt(x, const(0.25))"},
        {"x = 2 ** -1\n", "expr_stmt(x, const(0.5))"},
        {"x = 2 ** 100\n", "expr_stmt(x, const(1267650600228229401496703205376))"},
        {"x = 2 ** 30 - 1\n", "expr_stmt(x, 1073741823)"},
        {"x = 6 | 3, 6 ^ 3, 6 & 3, 1 << 4, -5 >> 1\n", "expr_stmt(x, const((7, 5, 2, 16, -3)))"},
        {"x = -5, +5, ~5, --5\n", "expr_stmt(x, const((-5, 5, -6, 5)))"},
        {"x = ~(2**40)\n", "expr_stmt(x, const(-1099511627777))"},
        {"x = 1.5 * 2\n", "expr_stmt(x, const(3.0))"},
        {"x = 2 ** 3 ** 2\n", "expr_stmt(x, 512)"},
        // Left to run time: raising operations, complex results, non-numbers.
        {"x = -5 // 0\n", "expr_stmt(x, term(-5, OP_DBL_SLASH, 0))"},
        {"x = 1 / 0\n", "expr_stmt(x, term(1, OP_SLASH, 0))"},
        {"x = 1 << -1\n", "expr_stmt(x, shift_expr(1, OP_DBL_LESS, -1))"},
        {"x = 1 @ 2\n", "expr_stmt(x, term(1, OP_AT, 2))"},
        {"x = 1.5 | 1\n", "expr_stmt(x, expr(const(1.5), 1))"},
        {"x = ~1.5\n", "expr_stmt(x, factor_2(OP_TILDE, const(1.5)))"},
        {"x = (-8) ** 0.5\n", "expr_stmt(x, power(-8, const(0.5)))"},
        {"x = 'a' * 3\n", "expr_stmt(x, term('a', OP_STAR, 3))"},
        {"x = True + 1\n", "expr_stmt(x, arith_expr(KW_TRUE, OP_PLUS, 1))"},
    });
}

// The rows fit a limit of 4096 estimated bits. The number 2 has two bits, so 2 ** 2048 is
// estimated at 4096 and folded, while 2 ** 2049 comes to 4098 and is left. For shifts, 1 << 4095
// needs 4096 bits and 1 << 4096 one more. Bases 1 and -1 are folded whatever the exponent, as
// their powers do not grow. The exponent is reduced first, so 2 ** 10 ** 8 is left as power(2,
// 100000000).
TEST_F(ParserTest, HugeIntegerResultsAreNotFolded) {
    // Folding these would take far too long and too much memory at compile time.
    // Sizes are estimated from the operands: |b| ** n has at most bits(b) * n bits.
    check_shapes({
        {"x = 2 ** 10 ** 8\n", "expr_stmt(x, power(2, 100000000))"},
        {"x = 1 << 10 ** 9\n", "expr_stmt(x, shift_expr(1, OP_DBL_LESS, 1000000000))"},
        {"x = 3 ** 2 ** 40\n", "expr_stmt(x, power(3, const(1099511627776)))"},
        {"x = 1 ** 2 ** 40, (-1) ** 2 ** 40\n", "expr_stmt(x, const((1, 1)))"},
        {"x = 2 ** 2049\n", "expr_stmt(x, power(2, 2049))"},
        {"x = 1 << 4096\n", "expr_stmt(x, shift_expr(1, OP_DBL_LESS, 4096))"},
    });
    // These results run to hundreds of digits, so only the start of the tree is compared. In the
    // last row each power is estimated at 4000 bits and folds, but the product of all three would
    // need about 6000, so the term keeps three separate constants.
    struct {
        const char *src;
        const char *prefix;
        size_t n_const;  // const_object nodes in the result
    } big[] = {
        {"x = 2 ** 2048\n", "expr_stmt(x, const(3231700607131100730", 1},
        {"x = 1 << 4095\n", "expr_stmt(x, const(5221944407065762533", 1},
        {"x = (2 ** 2000) * (2 ** 2000) * (2 ** 2000)\n", "expr_stmt(x, term(const(", 3},
    };
    for (const auto &c : big) {
        SCOPED_TRACE(c.src);
        std::string tree = parse_source(c.src).tree;
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix. The failure text is cut to keep the huge numbers out of the log.
        EXPECT_EQ(tree.rfind(c.prefix, 0), 0u) << tree.substr(0, 80);
        size_t n = 0;
        // The step of one moves past the match just counted; without it the same position would be
        // found for ever.
        for (size_t pos = 0; (pos = tree.find("const(", pos)) != std::string::npos; ++pos) {
            ++n;
        }
        EXPECT_EQ(n, c.n_const);
    }
}

// A constant that cannot decide the result is dropped, and one that does decide it ends the chain:
// y or 0 or z loses the 0, while y or 1 or z loses z, which could not be reached. The y before it
// stays, because its value may be the result. Operands keep their own value and are not turned
// into booleans, so 0 or '' gives ''. Only not yields True or False, and an empty tuple counts as
// false.
TEST_F(ParserTest, LogicalFolding) {
    check_shapes({
        {"x = True or y\n", "expr_stmt(x, KW_TRUE)"},
        {"x = False or y\n", "expr_stmt(x, y)"},
        {"x = y or 0 or z\n", "expr_stmt(x, or_test(y, z))"},
        {"x = y or 1 or z\n", "expr_stmt(x, or_test(y, 1))"},
        {"x = 0 or ''\n", "expr_stmt(x, '')"},
        {"x = y and False and z\n", "expr_stmt(x, and_test(y, KW_FALSE))"},
        {"x = 1 and y\n", "expr_stmt(x, y)"},
        {"x = not False\n", "expr_stmt(x, KW_TRUE)"},
        {"x = not (1, 2)\n", "expr_stmt(x, KW_FALSE)"},
        {"x = not ()\n", "expr_stmt(x, KW_TRUE)"},
        {"x = not y\n", "expr_stmt(x, not_test_2(y))"},
    });
}

// The name is replaced by its value while the rest of the source is being parsed, early enough for
// folding, so X * 2 becomes 6, and function bodies see it too. A leading underscore also removes
// the assignment, leaving pass_stmt(). Only a bare const(...) assigned to a single name counts;
// tavrin.const(3) and X, Y = const(3) stay ordinary calls. In the last row the second X has
// already turned into 3, so no name is left to define.
TEST_F(ParserTest, ConstDefinitions) {
    check_shapes({
        {"X = const(3)\ny = X * 2\n", "file_input_2(expr_stmt(X, 3), expr_stmt(y, 6))"},
        {"_X = const(3)\ny = _X\n", "file_input_2(pass_stmt(), expr_stmt(y, 3))"},
        {"X = const(1 << 4)\ndef f():\n    return X\n",
         "file_input_2(expr_stmt(X, 16), funcdef(f, null, null, return_stmt(16), null))"},
        {"X = const(2 ** 40)\ny = X + 1\n",
         "file_input_2(expr_stmt(X, const(1099511627776)), expr_stmt(y, const(1099511627777)))"},
        {"S = const('text')\ny = S\n",
         "file_input_2(expr_stmt(S, 'text'), expr_stmt(y, const('text')))"},
        {"X = const((1, 2))\n", "expr_stmt(X, const((1, 2)))"},
        {"X = tavrin.const(3)\n",
         "expr_stmt(X, atom_expr_normal(tavrin, atom_expr_trailers(trailer_period(const), "
         "trailer_paren(3))))"},
        {"X, Y = const(3)\n",
         "expr_stmt(testlist_star_expr(X, Y), atom_expr_normal(const, trailer_paren(3)))"},
        {"X = const(3)\nX = const(4)\n",
         "file_input_2(expr_stmt(X, 3), expr_stmt(3, atom_expr_normal(const, trailer_paren(4))))"},
    });
}

// The replacement needs the name errno, a known constant and nothing after it: errno.EIO.real is
// kept as a whole attribute chain, and so is os.EIO. It takes place before folding, so
// errno.ENOENT + 1 becomes 2 + 1 = 3.
TEST_F(ParserTest, ErrnoConstants) {
    check_shapes({
        {"x = errno.EIO\n", "expr_stmt(x, 5)"},
        {"x = errno.ENOENT + 1\n", "expr_stmt(x, 3)"},
        {"x = errno.foo\n", "expr_stmt(x, atom_expr_normal(errno, trailer_period(foo)))"},
        {"x = errno.EIO.real\n",
         "expr_stmt(x, atom_expr_normal(errno, atom_expr_trailers(trailer_period(EIO), "
         "trailer_period(real))))"},
        {"x = os.EIO\n", "expr_stmt(x, atom_expr_normal(os, trailer_period(EIO)))"},
    });
}

TEST_F(ParserTest, SyntaxErrors) {
    struct {
        const char *src;
        const char *type;
        const char *message;
        size_t line;
        tav_parse_input_kind_t kind;
    } cases[] = {
        {"x = 1 +\n", "SyntaxError", "invalid syntax", 1, TAV_PARSE_FILE_INPUT},
        {"\n\nfoo bar\n", "SyntaxError", "invalid syntax", 3, TAV_PARSE_FILE_INPUT},
        {"if x:\npass\n", "SyntaxError", "invalid syntax", 2, TAV_PARSE_FILE_INPUT},
        {"def f(:\n    pass\n", "SyntaxError", "invalid syntax", 1, TAV_PARSE_FILE_INPUT},
        {"x = (1,\n2\n", "SyntaxError", "invalid syntax", 3, TAV_PARSE_FILE_INPUT},
        {"x = $\n", "SyntaxError", "invalid syntax", 1, TAV_PARSE_FILE_INPUT},
        {"x = 1 ! 2\n", "SyntaxError", "invalid syntax", 1, TAV_PARSE_FILE_INPUT},
        {"a = 1\nx = 'abc\n", "SyntaxError", "invalid syntax", 2, TAV_PARSE_FILE_INPUT},
        {"x = '\\x4'\n", "SyntaxError", "invalid syntax", 1, TAV_PARSE_FILE_INPUT},
        {"", "SyntaxError", "invalid syntax", 1, TAV_PARSE_EVAL_INPUT},
        {"x = 1", "SyntaxError", "invalid syntax", 1, TAV_PARSE_EVAL_INPUT},
        // A continuation backslash at the very end leaves an eval text incomplete.
        {"x\\", "SyntaxError", "invalid syntax", 2, TAV_PARSE_EVAL_INPUT},
        {"(x) \\", "SyntaxError", "invalid syntax", 2, TAV_PARSE_EVAL_INPUT},
        {" x = 1\n", "IndentationError", "unexpected indent", 1, TAV_PARSE_FILE_INPUT},
        {"if x:\n  a\n    b\n", "IndentationError", "unexpected indent", 3, TAV_PARSE_FILE_INPUT},
        {"if x:\n        a\n    b\n", "IndentationError",
         "unindent doesn't match any outer indent level", 2, TAV_PARSE_FILE_INPUT},
        {"x = 1\ny = f'{f\"{z}\"}'\n", "SyntaxError", "malformed f-string", 2,
         TAV_PARSE_FILE_INPUT},
        {"x = 12abc\n", "SyntaxError", "invalid syntax for integer with base 10", 1,
         TAV_PARSE_FILE_INPUT},
        {"\nx = 012\n", "SyntaxError", "invalid syntax for integer with base 0", 2,
         TAV_PARSE_FILE_INPUT},
        {"x = 0x\n", "SyntaxError", "invalid syntax for integer with base 16", 1,
         TAV_PARSE_FILE_INPUT},
        {"x = 1e\n", "SyntaxError", "invalid syntax for number", 1, TAV_PARSE_FILE_INPUT},
        {"x = 1.5.2\n", "SyntaxError", "invalid syntax for number", 1, TAV_PARSE_FILE_INPUT},
        {"X = const(y)\n", "SyntaxError", "not a constant", 1, TAV_PARSE_FILE_INPUT},
        {"a = 1\n\nX = const([1])\n", "SyntaxError", "not a constant", 3, TAV_PARSE_FILE_INPUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        parse_result_t r = parse_source(c.src, c.kind);
        // If a source is accepted by mistake, the tree it produced is printed with the failure.
        EXPECT_EQ(r.exc_type, c.type) << r.tree;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.line, c.line);
    }
}

TEST_F(ParserTest, DeepNestingUsesNoMachineStack) {
    // The rule stack lives on the heap: nesting costs heap, never native stack,
    // and nesting beyond what the heap holds is a clean MemoryError.
    velmora_test::stop_interpreter();
    // The fixture has already started an interpreter, so that one is stopped first and this one
    // gets a heap of known size. It has to be large enough for 300 levels and far too small for
    // 100000.
    velmora_test::start_interpreter(160 * 1024);
    // Nested sets would fail when run, since a set cannot be hashed, but the parser judges only
    // the shape, so all three kinds of bracket must be accepted.
    for (const char *open_close : {"()", "[]", "{}"}) {
        SCOPED_TRACE(open_close);
        std::string src =
            "x = " + std::string(300, open_close[0]) + "1" + std::string(300, open_close[1]) + "\n";
        parse_result_t r = parse_source(src);
        EXPECT_EQ(r.exc_type, "") << r.message;
    }
    // Redundant parentheses leave no nodes, so 300 levels shrink to the plain constant.
    std::string parens = "x = " + std::string(300, '(') + "1" + std::string(300, ')') + "\n";
    EXPECT_EQ(parse_source(parens).tree, "expr_stmt(x, 1)");
    // The operand is a name, so none of the 3000 signs can be folded away and the finished tree is
    // itself that deep.
    EXPECT_EQ(parse_source("x = " + std::string(3000, '-') + "y\n").exc_type, "");
    // The brackets are never closed, which would be a syntax error at the end of the line. Memory
    // runs out before that point is reached, so MemoryError is the expected type.
    parse_result_t deep = parse_source("x = " + std::string(100000, '(') + "\n");
    EXPECT_EQ(deep.exc_type, "MemoryError");
}

TEST_F(ParserTest, TreeSurvivesCollectionsDuringParsing) {
    // Constant objects are held only by the tree's chunks while parsing; a heap
    // small enough to collect many times on the way must give the same tree.
    std::string src;
    // Each round adds one tuple that folds into a single constant object and one list that cannot
    // fold because of the call f(x, ...). Floats, long strings, big integers and bytes therefore
    // get allocated both inside and outside tuples. The index n makes the objects of each round
    // differ, so a mixed-up object would show in the text.
    for (int i = 0; i < 150; ++i) {
        std::string n = std::to_string(i);
        src += "v" + n + " = (1.5, 'a string that is too long to intern " + n + "', 2 ** 70 + " +
               n + ", b'" + n + "')\n";
        src += "w" + n + " = [1e" + n + ", 'abc" + n + "', f(x, 10 ** 20)]\n";
    }
    // The reference comes from the fixture's own heap and is held in a host string, so it survives
    // the restart below.
    std::string roomy = parse_source(src).tree;
    velmora_test::stop_interpreter();
    velmora_test::start_interpreter(40 * 1024);
    parse_result_t tight = parse_source(src);
    EXPECT_EQ(tight.exc_type, "") << tight.message;
    EXPECT_EQ(tight.tree, roomy);
    // Two equal trees could both be empty or wrong, so the last tuple is also checked against a
    // literal. For i = 149 the integer is 2 ** 70 + 149 = 1180591620717411303573.
    EXPECT_NE(roomy.find("const((1.5, 'a string that is too long to intern 149', "
                         "1180591620717411303573, b'149'))"),
              std::string::npos);
}

// A reader over a text that counts how often it is closed.
struct counting_reader_t {
    // Must end in a zero byte, which the reader takes as the end of the input.
    const char *text;
    size_t pos;
    int closes;
};

// At the terminating zero the position does not move, so further reads keep answering end of file.
// The cast to byte keeps characters of 128 and above from being widened to negative values.
tav_uint_t counting_readbyte(void *data) {
    counting_reader_t *r = (counting_reader_t *)data;
    return r->text[r->pos] == 0 ? TAV_READER_EOF : (byte)r->text[r->pos++];
}

// A counter is used instead of a flag so that a second close is noticed as well.
void counting_close(void *data) { ((counting_reader_t *)data)->closes += 1; }

// The first text parses; the others fail at different stages: a misplaced token, a const()
// argument that is not constant, a malformed number and a string escape. The type of the exception
// is not checked, only that there is one.
TEST_F(ParserTest, LexerIsFreedOnSuccessAndOnError) {
    for (const char *text :
         {"x = 1\n", "x = = 1\n", "X = const(y)\n", "x = 1e\n", "x = '\\N{A}'\n"}) {
        SCOPED_TRACE(text);
        // The state lives outside the lambda, so the count can still be read after an exception
        // has left it.
        counting_reader_t state = {text, 0, 0};
        tav_reader_t reader = {&state, counting_readbyte, counting_close};
        tav_obj_t exc = velmora_test::catch_exception([&] {
            tav_lexer_t *lex = tav_lexer_new(TAV_QSTR__lt_stdin_gt_, reader);
            tav_parse_tree_t tree = tav_parse(lex, TAV_PARSE_FILE_INPUT);
            // Reached only for the text that parses. When tav_parse raises, it returns no tree to
            // clear.
            tav_parse_tree_clear(&tree);
        });
        // Building a std::string makes this compare the characters and not two pointers.
        EXPECT_EQ(exc == TAV_OBJ_NULL, text == std::string("x = 1\n"));
        // Exactly one is required: 0 would mean that the lexer was leaked, 2 that it was closed
        // twice.
        EXPECT_EQ(state.closes, 1);
    }
}

// A null node is an empty list, and a node that is not a list of the given rule counts as a list
// of one. For that single node the result points at the caller's own variable and nothing is
// copied, so pn has to outlive the use of nodes.
TEST_F(ParserTest, ExtractList) {
    tav_parse_node_t pn = TAV_PARSE_NODE_NULL;
    tav_parse_node_t *nodes = nullptr;
    EXPECT_EQ(tav_parse_node_extract_list(&pn, RULE_testlist, &nodes), 0u);
    pn = tav_parse_node_new_small_int(4);
    EXPECT_EQ(tav_parse_node_extract_list(&pn, RULE_testlist, &nodes), 1u);
    EXPECT_EQ(nodes, &pn);
}

}  // namespace
