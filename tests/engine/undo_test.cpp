// Undo stacks of binary patches: the patch format, the stack's push, undo and
// redo, and round trips over random edits.
#include "engine/undo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

cbuffer *make(const bytes &b) {
  cbuffer *buf = brel_create_buffer(static_cast<int32_t>(b.size()));
  if (!b.empty()) std::memcpy(buf->data, b.data(), b.size());
  buf->length = static_cast<int32_t>(b.size());
  return buf;
}

cbuffer *make(const std::string &s) { return make(bytes(s.begin(), s.end())); }

bytes contents(const cbuffer *b) { return b ? bytes(b->data, b->data + b->length) : bytes{}; }
std::string text(const cbuffer *b) { return b ? std::string(b->data, b->data + b->length) : "(null)"; }

// A copy of the newest patch of an undo or redo buffer.
bytes peek(const cbuffer *entries) {
  cbuffer *p = brel_undo_peek_patch(entries);
  bytes out = contents(p);
  brel_destroy_buffer(p);
  return out;
}

bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The patch from base to target, and the state it rebuilds from base.
struct patched {
  bytes patch;
  bytes rebuilt;
  bool applied;
};

patched patch_and_apply(const bytes &base, const bytes &target, int32_t t) {
  cbuffer *b = make(base), *d = make(target);
  cbuffer *p = generate_patch(b, d, t);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(p->position, 0);
  cbuffer *r = apply_patch(p, b);
  patched out{contents(p), contents(r), r != nullptr};
  if (r) {
    EXPECT_EQ(r->position, 0);
  }
  for (cbuffer *x : {b, d, p, r}) brel_destroy_buffer(x);
  return out;
}

bytes str(const char *s) { return bytes(s, s + std::strlen(s)); }

TEST(UndoPatch, WorkedExampleByteForByte) {
  patched r = patch_and_apply(str("abcXdef"), str("abcYYdef"), 0);
  // L 8, P 3, S 3, mask 0x03, stored Y Y, no trailer, T 0: 19 bytes.
  EXPECT_EQ(r.patch, cat({u32(8), u32(3), u32(3), {0x03, 'Y', 'Y'}, u32(0)}));
  EXPECT_EQ(r.rebuilt, str("abcYYdef"));
}

TEST(UndoPatch, IdenticalStatesGiveTheMinimalPatch) {
  // P 10, S stops at half (5), no middle: 16 bytes, rebuilt from the prefix alone.
  patched r = patch_and_apply(str("0123456789"), str("0123456789"), 0);
  EXPECT_EQ(r.patch, cat({u32(10), u32(10), u32(5), u32(0)}));
  EXPECT_EQ(r.rebuilt, str("0123456789"));
}

TEST(UndoPatch, HeaderFieldsAndRoundTrips) {
  struct patch_case {
    const char *name;
    const char *base, *target;
    int32_t t;
    uint32_t l, p, s;  // expected header
    size_t size;       // expected patch length
  };
  const patch_case cases[] = {
      // Deletion: L is the target's length; the suffix comes from the end of the base.
      {"deletion", "abcdefgh", "abgh", 0, 4, 2, 2, 16},
      // "world" and "hello world" share the 'l' at offset 3, which is not stored.
      {"insertion at the start", "world", "hello world", 0, 11, 0, 3, 12 + 1 + 7 + 4},
      {"append", "abc", "abcdef", 0, 6, 3, 0, 12 + 1 + 3 + 4},
      {"empty base", "", "xy", 0, 2, 0, 0, 12 + 1 + 2 + 4},
      {"empty target", "xy", "", 0, 0, 0, 0, 16},
      // Base bytes that equal the target within the middle are not stored.
      {"sparse change", "aXbXcXd", "aYbYcYd", 0, 7, 1, 1, 12 + 1 + 3 + 4},
      // The trailer is stored whole, and the suffix scan stops before it.
      {"trailer", "text1TTTT", "text2TTTT", 4, 5, 4, 0, 12 + 1 + 1 + 4 + 4},
      {"trailer only differs", "textAAAA", "textBBBB", 4, 4, 4, 2, 12 + 4 + 4},
  };
  for (const patch_case &c : cases) {
    SCOPED_TRACE(c.name);
    patched r = patch_and_apply(str(c.base), str(c.target), c.t);
    ASSERT_GE(r.patch.size(), 16u);
    EXPECT_EQ(bytes(r.patch.begin(), r.patch.begin() + 12), cat({u32(c.l), u32(c.p), u32(c.s)}));
    EXPECT_EQ(r.patch.size(), c.size);
    EXPECT_EQ(r.rebuilt, str(c.target));
  }
}

TEST(UndoPatch, StatesShorterThanTheTrailerGiveAnEmptyPatch) {
  patched r = patch_and_apply(str("ab"), str("abcdef"), 4);
  EXPECT_TRUE(r.patch.empty());
  EXPECT_FALSE(r.applied);
}

TEST(UndoPatch, MalformedPatchesAreRefused) {
  const bytes base = str("abcXdef");
  const bytes good = cat({u32(8), u32(3), u32(3), {0x03, 'Y', 'Y'}, u32(0)});
  struct bad_case {
    const char *name;
    bytes patch;
    bytes base;
  };
  const bad_case cases[] = {
      {"shorter than header and footer", bytes(good.begin(), good.begin() + 15), base},
      {"stored bytes missing", cat({u32(8), u32(3), u32(3), {0x03, 'Y'}, u32(0)}), base},
      {"trailer longer than the patch", cat({u32(8), u32(3), u32(3), {0x03, 'Y', 'Y'}, u32(100)}), base},
      {"negative trailer", cat({u32(8), u32(3), u32(3), {0x03, 'Y', 'Y'}, u32(0xFFFFFFFF)}), base},
      {"prefix longer than the base", cat({u32(20), u32(20), u32(0), u32(0)}), base},
      {"suffix longer than the base", cat({u32(20), u32(0), u32(20), u32(0)}), base},
      {"huge length", cat({u32(0x7FFFFFF0), u32(0), u32(0), u32(0)}), base},
      {"middle byte not stored beyond the base", cat({u32(8), u32(3), u32(3), {0x01, 'Y'}, u32(0)}),
       str("abcX")},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.name);
    cbuffer *p = make(c.patch), *b = make(c.base);
    EXPECT_EQ(apply_patch(p, b), nullptr);
    brel_destroy_buffer(p);
    brel_destroy_buffer(b);
  }
}

struct UndoStack : ::testing::Test {
  cundo_stack *stack = brel_create_undo_stack();
  ~UndoStack() override { brel_destroy_undo_stack(stack); }
  int push(const std::string &s, int32_t compare_len = 0) {
    return brel_push_undo_state(make(s), stack, compare_len);
  }
  int entries(const cbuffer *b) {
    int n = 0;
    for (int32_t end = b->length; end >= 4; n++) {
      uint32_t len;
      std::memcpy(&len, b->data + end - 4, 4);
      end -= 4 + static_cast<int32_t>(len);
    }
    return n;
  }
};

TEST_F(UndoStack, PushUndoRedoSequence) {
  EXPECT_EQ(brel_undo(stack), nullptr) << "empty stack";
  EXPECT_EQ(brel_redo(stack), nullptr);
  EXPECT_EQ(push("first state"), 0) << "the first push only stores";
  EXPECT_EQ(stack->undo->length, 0);
  EXPECT_EQ(push("second state"), 1);
  EXPECT_EQ(push("third state!"), 1);
  EXPECT_EQ(entries(stack->undo), 2);

  EXPECT_EQ(text(brel_undo(stack)), "second state");
  EXPECT_EQ(text(brel_undo(stack)), "first state");
  EXPECT_EQ(brel_undo(stack), nullptr) << "nothing more to undo";
  EXPECT_EQ(text(stack->current), "first state") << "a failed undo changes nothing";
  EXPECT_EQ(entries(stack->redo), 2);
  EXPECT_EQ(text(brel_redo(stack)), "second state");
  EXPECT_EQ(text(stack->current), "second state");
  EXPECT_EQ(entries(stack->undo), 1);
  EXPECT_EQ(entries(stack->redo), 1);

  // A new differing state forgets the redo history.
  EXPECT_EQ(push("another"), 1);
  EXPECT_EQ(stack->redo->length, 0);
  EXPECT_EQ(brel_redo(stack), nullptr);
  EXPECT_EQ(text(brel_undo(stack)), "second state");
  EXPECT_EQ(text(brel_undo(stack)), "first state");
}

TEST_F(UndoStack, UndoKeepsTheAppliedPatch) {
  push("abcXdef");
  push("abcYYdef");
  bytes newest = peek(stack->undo);
  EXPECT_EQ(newest, cat({u32(7), u32(3), u32(3), {0x01, 'X'}, u32(0)}))
      << "rebuilds the old state from the new";
  EXPECT_EQ(peek(stack->undo), newest) << "peeking leaves the stack as it was";
  brel_undo(stack);
  EXPECT_EQ(contents(stack->last_patch), newest);
  EXPECT_EQ(brel_undo_peek_patch(nullptr), nullptr);
  EXPECT_EQ(brel_undo_peek_patch(stack->undo), nullptr) << "empty";
}

TEST_F(UndoStack, EqualStatesAreDroppedOverTheComparedRange) {
  struct compare_case {
    const char *name;
    const char *next;
    int32_t compare_len;
    int pushed;
  };
  // Against the current state "abcdef".
  const compare_case cases[] = {
      {"identical", "abcdef", 0, 0},
      {"differs in the last byte, compared whole", "abcdeX", 0, 1},
      {"differs past the first 5 bytes", "abcdeX", 5, 0},
      {"differs within the first 5 bytes", "abcXef", 5, 1},
      {"compare length beyond the state", "abcdef", 100, 0},
      {"all but the last 2 bytes", "abcdXY", -2, 0},
      {"all but the last 1 byte", "abcdXY", -1, 1},
      {"nothing compared", "XYZXYZ", -6, 0},
      {"different length", "abcdefg", 3, 1},
  };
  for (const compare_case &c : cases) {
    SCOPED_TRACE(c.name);
    brel_clear_undo_stack(stack);
    push("abcdef");
    EXPECT_EQ(push(c.next, c.compare_len), c.pushed);
    EXPECT_EQ(text(stack->current), c.pushed ? c.next : "abcdef");
  }
}

TEST_F(UndoStack, TrailerStatesAndCompareLength) {
  stack->trailer_size = 24;
  std::string view_a(24, 'a'), view_b(24, 'b');
  push(std::string("text", 5) + view_a);
  // Only the trailer differs and the compared range covers the text: nothing.
  EXPECT_EQ(push(std::string("text", 5) + view_b, 5), 0);
  // Compared whole: a patch without mask whose trailer is the previous view.
  EXPECT_EQ(push(std::string("text", 5) + view_b, 0), 1);
  bytes patch = peek(stack->undo);
  bytes want = cat({u32(5), u32(5), u32(3), bytes(view_a.begin(), view_a.end()), u32(24)});
  EXPECT_EQ(patch, want);
  EXPECT_EQ(text(brel_undo(stack)), std::string("text", 5) + view_a);

  // A state shorter than the trailer is released unrecorded.
  EXPECT_EQ(push("short"), 0);
  EXPECT_EQ(text(stack->current), std::string("text", 5) + view_a);
}

TEST_F(UndoStack, ClearForgetsTheCurrentStateToo) {
  push("one");
  push("two");
  brel_clear_undo_stack(stack);
  EXPECT_EQ(stack->undo->length, 0);
  EXPECT_EQ(brel_undo(stack), nullptr);
  EXPECT_EQ(push("three"), 0) << "a first push again";
  EXPECT_EQ(text(stack->current), "three");
  brel_clear_undo_stack(nullptr);
  brel_destroy_undo_stack(nullptr);
}

// One random edit of a state: replace, insert or delete a run somewhere,
// often near the start or the end, sometimes nowhere; the trailer changes now
// and then.
bytes random_edit(std::mt19937 &rng, const bytes &state, int32_t t) {
  bytes body(state.begin(), state.end() - t), trailer(state.end() - t, state.end());
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n)(rng) : size_t{0}; };
  size_t at;
  switch (rng() % 3) {
    case 0: at = pick(std::min<size_t>(body.size(), 8)); break;
    case 1: at = body.size() - pick(std::min<size_t>(body.size(), 8)); break;
    default: at = pick(body.size()); break;
  }
  size_t run = rng() % 12;
  switch (rng() % 4) {
    case 0:  // replace
      for (size_t i = at; i < std::min(body.size(), at + run); i++)
        body[i] = static_cast<uint8_t>('a' + rng() % 4);
      break;
    case 1:  // insert
      for (size_t i = 0; i < run; i++) body.insert(body.begin() + at, static_cast<uint8_t>('a' + rng() % 4));
      break;
    case 2:  // delete
      body.erase(body.begin() + at, body.begin() + std::min(body.size(), at + run));
      break;
    default: break;  // no change to the text
  }
  if (t && rng() % 3 == 0) trailer[rng() % t] ^= 1;
  return cat({body, trailer});
}

TEST(UndoRoundTrip, RandomEditsPatchAndUndoBack) {
  std::mt19937 rng(12345);
  for (int32_t t : {0, 24}) {
    for (int run = 0; run < 40; run++) {
      SCOPED_TRACE("trailer " + std::to_string(t) + ", run " + std::to_string(run));
      cundo_stack *stack = brel_create_undo_stack();
      stack->trailer_size = t;
      bytes state(rng() % 200 + t);
      for (uint8_t &b : state) b = static_cast<uint8_t>('a' + rng() % 4);
      std::vector<bytes> history{state};
      brel_push_undo_state(make(state), stack, 0);
      for (int step = 0; step < 30; step++) {
        bytes next = random_edit(rng, history.back(), t);
        patched p = patch_and_apply(history.back(), next, t);
        ASSERT_EQ(p.rebuilt, next) << "forward patch at step " << step;
        patched back = patch_and_apply(next, history.back(), t);
        ASSERT_EQ(back.rebuilt, history.back()) << "backward patch at step " << step;
        // An empty current state counts as nothing pushed yet: the next push
        // takes its place without an undo step.
        bool replaces = history.back().empty();
        int pushed = brel_push_undo_state(make(next), stack, 0);
        if (replaces) history.back() = next;
        else if (pushed) history.push_back(next);
      }
      // All the way back, all the way forward, and back again.
      for (size_t i = history.size() - 1; i-- > 0;)
        ASSERT_EQ(contents(brel_undo(stack)), history[i]) << "undo to " << i;
      ASSERT_EQ(brel_undo(stack), nullptr);
      for (size_t i = 1; i < history.size(); i++)
        ASSERT_EQ(contents(brel_redo(stack)), history[i]) << "redo to " << i;
      ASSERT_EQ(brel_redo(stack), nullptr);
      for (size_t i = history.size() - 1; i-- > 0;) ASSERT_EQ(contents(brel_undo(stack)), history[i]);
      brel_destroy_undo_stack(stack);
    }
  }
}

}  // namespace
