// Update trackers: the cases of the accumulation rules, and a model screen and client showing that taking
// the update and applying it in list order always reproduces the screen.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "region_fixture.h"
#include "updatetracker.h"

using regiontest::Of;
using regiontest::Rects;
using rfb::ClippedUpdateTracker;
using rfb::Point;
using rfb::Rect;
using rfb::Region;
using rfb::SimpleUpdateTracker;
using rfb::UpdateRects;
using rfb::UpdateTracker;
using V = std::vector<Rect>;

namespace {

// Records the calls it receives, in order.
class RecordingTracker : public UpdateTracker {
public:
  struct Call {
    bool copy;
    V rects;
    Point delta;
  };
  std::vector<Call> calls;
  void MarkChanged(const Region &r) override { calls.push_back({false, Rects(r), Point()}); }
  void MarkCopied(const Region &r, const Point &d) override { calls.push_back({true, Rects(r), d}); }
};

// A simple tracker whose MarkChanged is seen from outside, to check the virtual call.
class CountingTracker : public SimpleUpdateTracker {
public:
  using SimpleUpdateTracker::SimpleUpdateTracker;
  int changes = 0;
  void MarkChanged(const Region &r) override {
    ++changes;
    SimpleUpdateTracker::MarkChanged(r);
  }
};

const Region kScreen(0, 0, 1000, 1000);

}  // namespace

TEST(SimpleTracker, NewTrackerIsEmpty) {
  SimpleUpdateTracker t;
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_FALSE(t.CopyRectEnabled());
  EXPECT_EQ(Point(0, 0), t.CopyOffset());
  EXPECT_TRUE(SimpleUpdateTracker(true).CopyRectEnabled());
}

TEST(SimpleTracker, CopyTrackingOffOnlyGrowsChanged) {
  CountingTracker t(false);
  t.MarkCopied(Region(10, 10, 20, 20), Point(5, 5));
  EXPECT_EQ(1, t.changes);
  EXPECT_TRUE(t.CopiedRegion().IsEmpty());
  EXPECT_EQ(V({Rect(10, 10, 20, 20)}), Rects(t.ChangedRegion()));
  EXPECT_EQ(Point(0, 0), t.CopyOffset());
}

TEST(SimpleTracker, CopyOnEmptyTrackerAndCopyRectOrder) {
  SimpleUpdateTracker t(true);
  const Region dest = Of({Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)});
  t.MarkCopied(dest, Point(5, 0));
  EXPECT_EQ(dest, t.CopiedRegion());
  EXPECT_TRUE(t.ChangedRegion().IsEmpty());
  EXPECT_EQ(Point(5, 0), t.CopyOffset());

  UpdateRects out;
  t.TakeUpdate(out, kScreen);
  EXPECT_EQ(V({Rect(20, 0, 30, 10), Rect(0, 0, 10, 10)}), out.copied);
  EXPECT_TRUE(out.changed.empty());
  EXPECT_EQ(Point(5, 0), out.copyOffset);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(Point(5, 0), t.CopyOffset());  // the offset survives the take
}

TEST(SimpleTracker, CopiedListOrderFollowsDirection) {
  const Region grid = Of({Rect(0, 0, 5, 5), Rect(10, 0, 15, 5), Rect(0, 8, 5, 12), Rect(10, 8, 15, 12)});
  const Rect a(0, 0, 5, 5), b(10, 0, 15, 5), c(0, 8, 5, 12), d(10, 8, 15, 12);
  struct Case {
    Point delta;
    V expect;
  } cases[] = {{Point(-1, -1), {a, b, c, d}}, {Point(0, 0), {a, b, c, d}}, {Point(3, 0), {b, a, d, c}},
               {Point(0, 3), {c, d, a, b}},   {Point(2, 2), {d, c, b, a}}, {Point(-2, 2), {c, d, a, b}}};
  for (const Case &k : cases) {
    SimpleUpdateTracker t(true);
    t.MarkCopied(grid, k.delta);
    UpdateRects peek, take;
    t.PeekUpdate(peek);
    EXPECT_EQ(k.expect, peek.copied) << k.delta.x << "," << k.delta.y;
    t.TakeUpdate(take, kScreen);
    EXPECT_EQ(k.expect, take.copied) << k.delta.x << "," << k.delta.y;
  }
}

TEST(SimpleTracker, SmallerUnrelatedCopyBecomesChangedUnlessCleared) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(100, 100, 200, 200), Point(10, 10));
  t.MarkCopied(Region(0, 0, 10, 10), Point(0, 5));
  EXPECT_EQ(V({Rect(100, 100, 200, 200)}), Rects(t.CopiedRegion()));
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), Rects(t.ChangedRegion()));
  EXPECT_EQ(Point(10, 10), t.CopyOffset());

  t.Clear();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(Point(10, 10), t.CopyOffset());
  t.MarkCopied(Region(0, 0, 10, 10), Point(0, 5));
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), Rects(t.CopiedRegion()));
  EXPECT_TRUE(t.ChangedRegion().IsEmpty());
  EXPECT_EQ(Point(0, 5), t.CopyOffset());
}

TEST(SimpleTracker, LargerCopyReplacesPendingOneAndInvalidatesChangedSource) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(500, 500, 510, 510), Point(1, 1));
  t.MarkChanged(Region(0, 0, 5, 5));
  // Copy (0,0)-(20,10) to (10,0)-(30,10): the changed pixels at the source arrive at (10,0)-(15,5).
  t.MarkCopied(Region(10, 0, 30, 10), Point(10, 0));
  EXPECT_EQ(Point(10, 0), t.CopyOffset());
  EXPECT_EQ(Of({Rect(10, 0, 30, 10)}).Subtract(Region(10, 0, 15, 5)), t.CopiedRegion());
  EXPECT_EQ(Of({Rect(0, 0, 5, 5), Rect(10, 0, 15, 5), Rect(500, 500, 510, 510)}), t.ChangedRegion());
}

TEST(SimpleTracker, ContinuedCopyAccumulatesOffset) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(10, 0, 20, 10), Point(10, 0));  // from (0,0)-(10,10)
  t.MarkChanged(Region(10, 0, 12, 10));
  // Move (10,0)-(20,10) on by (0,20): its unchanged part is now two moves away from its origin.
  t.MarkCopied(Region(10, 20, 20, 30), Point(0, 20));
  EXPECT_EQ(Point(10, 20), t.CopyOffset());
  EXPECT_EQ(V({Rect(12, 20, 20, 30)}), Rects(t.CopiedRegion()));
  EXPECT_EQ(Of({Rect(10, 0, 20, 10), Rect(10, 20, 12, 30)}), t.ChangedRegion());
}

TEST(SimpleTracker, EmptyCopyIsIgnored) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(), Point(3, 3));
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(Point(0, 0), t.CopyOffset());
}

TEST(SimpleTracker, TakeUpdateWithEmptyClipOnlyDropsCopiedUnderChanged) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(0, 0, 20, 20), Point(1, 0));
  t.MarkChanged(Region(0, 0, 10, 20));
  UpdateRects out;
  out.changed.push_back(Rect(1, 1, 2, 2));  // stale content is discarded
  t.TakeUpdate(out, Region());
  EXPECT_TRUE(out.copied.empty());
  EXPECT_TRUE(out.changed.empty());
  EXPECT_EQ(V({Rect(10, 0, 20, 20)}), Rects(t.CopiedRegion()));
  EXPECT_EQ(V({Rect(0, 0, 10, 20)}), Rects(t.ChangedRegion()));
}

TEST(SimpleTracker, TakeUpdateRemovesOnlyTheClippedPart) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(0, 0, 40, 10), Point(0, -3));
  t.MarkChanged(Region(0, 50, 40, 60));
  UpdateRects out;
  t.TakeUpdate(out, Region(0, 0, 20, 100));
  EXPECT_EQ(V({Rect(0, 0, 20, 10)}), out.copied);
  EXPECT_EQ(V({Rect(0, 50, 20, 60)}), out.changed);
  EXPECT_EQ(V({Rect(20, 0, 40, 10)}), Rects(t.CopiedRegion()));
  EXPECT_EQ(V({Rect(20, 50, 40, 60)}), Rects(t.ChangedRegion()));
}

TEST(SimpleTracker, PendingCopyWhoseSourceIsWrittenNowBecomesChanged) {
  // Copy (0,0)-(20,10) to (10,0)-(30,10), then take only the left part: the client writes (10,0)-(20,10),
  // which is the source of the copy's right part, so that part must travel as pixel data.
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(10, 0, 30, 10), Point(10, 0));
  UpdateRects out;
  t.TakeUpdate(out, Region(0, 0, 20, 10));
  EXPECT_EQ(V({Rect(10, 0, 20, 10)}), out.copied);
  EXPECT_TRUE(t.CopiedRegion().IsEmpty());
  EXPECT_EQ(V({Rect(20, 0, 30, 10)}), Rects(t.ChangedRegion()));

  // A pending copy whose source is not touched stays a copy.
  SimpleUpdateTracker u(true);
  u.MarkCopied(Region(100, 0, 120, 10), Point(50, 0));
  u.MarkChanged(Region(0, 0, 10, 10));
  u.TakeUpdate(out, Region(0, 0, 10, 10));
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), out.changed);
  EXPECT_EQ(V({Rect(100, 0, 120, 10)}), Rects(u.CopiedRegion()));
  EXPECT_TRUE(u.ChangedRegion().IsEmpty());
}

TEST(SimpleTracker, PeekAndForwardLeaveTrackerAndCopyComesFirst) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(0, 0, 10, 10), Point(2, 0));
  t.MarkChanged(Region(5, 0, 15, 5));
  UpdateRects peek;
  t.PeekUpdate(peek);
  EXPECT_EQ(Rects(Region(0, 0, 10, 10).Subtract(Region(5, 0, 15, 5)), false, true), peek.copied);
  EXPECT_EQ(V({Rect(5, 0, 15, 5)}), peek.changed);
  EXPECT_EQ(Point(2, 0), peek.copyOffset);

  RecordingTracker rec;
  t.ForwardUpdate(rec);
  ASSERT_EQ(2u, rec.calls.size());
  EXPECT_TRUE(rec.calls[0].copy);
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), rec.calls[0].rects);
  EXPECT_EQ(Point(2, 0), rec.calls[0].delta);
  EXPECT_FALSE(rec.calls[1].copy);
  EXPECT_EQ(V({Rect(5, 0, 15, 5)}), rec.calls[1].rects);
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), Rects(t.CopiedRegion()));

  RecordingTracker none;
  SimpleUpdateTracker().ForwardUpdate(none);
  EXPECT_TRUE(none.calls.empty());
}

TEST(SimpleTracker, TakeUpdateIntoTrackerMovesClippedPart) {
  SimpleUpdateTracker t(true);
  t.MarkCopied(Region(0, 0, 10, 10), Point(0, 4));
  t.MarkChanged(Region(50, 0, 60, 10));
  RecordingTracker rec;
  t.TakeUpdate(rec, Region(0, 0, 55, 5));
  ASSERT_EQ(2u, rec.calls.size());
  EXPECT_TRUE(rec.calls[0].copy);
  EXPECT_EQ(V({Rect(0, 0, 10, 5)}), rec.calls[0].rects);
  EXPECT_EQ(Point(0, 4), rec.calls[0].delta);
  EXPECT_EQ(V({Rect(50, 0, 55, 5)}), rec.calls[1].rects);
  EXPECT_EQ(V({Rect(0, 5, 10, 10)}), Rects(t.CopiedRegion()));
  EXPECT_EQ(Of({Rect(55, 0, 60, 5), Rect(50, 5, 60, 10)}), t.ChangedRegion());

  RecordingTracker empty;
  t.TakeUpdate(empty, Region(900, 900, 901, 901));
  EXPECT_TRUE(empty.calls.empty());
}

TEST(ClippedTracker, PassesOnlyWhatLiesInsideTheClip) {
  RecordingTracker rec;
  ClippedUpdateTracker clip(rec, Region(0, 0, 100, 100));
  clip.MarkChanged(Region(90, 90, 110, 110));
  ASSERT_EQ(1u, rec.calls.size());
  EXPECT_EQ(V({Rect(90, 90, 100, 100)}), rec.calls[0].rects);

  // Destination partly outside: only the inside part reaches the child, as a copy.
  rec.calls.clear();
  clip.MarkCopied(Region(50, 0, 150, 10), Point(10, 0));
  // Its source lies inside too, so nothing is left over as a change.
  ASSERT_EQ(1u, rec.calls.size());
  EXPECT_TRUE(rec.calls[0].copy);
  EXPECT_EQ(V({Rect(50, 0, 100, 10)}), rec.calls[0].rects);
  EXPECT_EQ(Point(10, 0), rec.calls[0].delta);
}

TEST(ClippedTracker, CopyFromOutsideBecomesChange) {
  struct Case {
    const char *what;
    Region dest;
    Point delta;
    V copied, changed;
  } cases[] = {
      {"source entirely outside", Region(0, 0, 10, 10), Point(-200, 0), {}, {Rect(0, 0, 10, 10)}},
      {"source partly outside", Region(0, 0, 20, 10), Point(10, 0), {Rect(10, 0, 20, 10)}, {Rect(0, 0, 10, 10)}},
      {"destination outside", Region(200, 0, 210, 10), Point(150, 0), {}, {}},
  };
  for (const Case &c : cases) {
    RecordingTracker rec;
    ClippedUpdateTracker clip(rec, Region(0, 0, 100, 100));
    clip.MarkCopied(c.dest, c.delta);
    V copied, changed;
    for (const auto &call : rec.calls) {
      V &to = call.copy ? copied : changed;
      to.insert(to.end(), call.rects.begin(), call.rects.end());
      if (call.copy) {
        EXPECT_EQ(c.delta, call.delta) << c.what;
      }
    }
    EXPECT_EQ(c.copied, copied) << c.what;
    EXPECT_EQ(c.changed, changed) << c.what;
  }
}

TEST(ClippedTracker, ReplaceClip) {
  RecordingTracker rec;
  ClippedUpdateTracker clip(rec);
  clip.MarkCopied(Region(0, 0, 10, 10), Point(1, 1));
  EXPECT_TRUE(rec.calls.empty());  // the default clip is empty
  clip.ReplaceClip(Region(0, 0, 5, 5));
  clip.MarkChanged(Region(0, 0, 10, 10));
  ASSERT_EQ(1u, rec.calls.size());
  EXPECT_EQ(V({Rect(0, 0, 5, 5)}), rec.calls[0].rects);
}

// A model screen and a client copy of it. Random drawing and window moves change the screen and are
// reported to a tracker (through a clipped tracker, as the server does); from time to time the client
// takes the update for the whole screen or for a part of it, and applies it: the copies in list order,
// each reading the client's own pixels, then the changed rectangles from the screen. After each full
// take the client shows exactly the screen.
void RunScreenModel(bool partialTakes) {
  const int W = 64, H = 48;
  std::mt19937 rng(partialTakes ? 7 : 5);
  for (int run = 0; run < 80; ++run) {
    std::vector<uint32_t> screen(W * H), client;
    for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint32_t>(i);
    client = screen;
    uint32_t ink = 1u << 20;
    SimpleUpdateTracker tracker(true);
    ClippedUpdateTracker toScreen(tracker, Region(0, 0, W, H));
    std::string history;
    Rect window;
    for (int step = 0; step < 40; ++step) {
      int kind = rng() % 3;
      if (kind == 0) {
        int x1 = rng() % W, y1 = rng() % H, x2 = x1 + 1 + rng() % 12, y2 = y1 + 1 + rng() % 12;
        Rect r = Rect(x1, y1, x2, y2).intersect(Rect(0, 0, W, H));
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x) screen[y * W + x] = ++ink;
        toScreen.MarkChanged(Region(r));
        history += "draw ";
      } else if (kind == 1) {
        // Move a window: pixels of src go to src + delta; what lies outside the screen is lost. Half of
        // the moves drag the window moved last a bit further.
        int x1 = rng() % W, y1 = rng() % H;
        Rect src(x1, y1, x1 + 4 + rng() % 24, y1 + 4 + rng() % 24);
        if (!window.is_empty() && rng() % 2) src = window;
        src = src.intersect(Rect(0, 0, W, H));
        Point delta(static_cast<int>(rng() % 17) - 8, static_cast<int>(rng() % 17) - 8);
        Region dest = Region(src.translate(delta)).Intersect(Region(0, 0, W, H));
        std::vector<uint32_t> before = screen;
        for (const Rect &d : Rects(dest))
          for (int y = d.top; y < d.bottom; ++y)
            for (int x = d.left; x < d.right; ++x) screen[y * W + x] = before[(y - delta.y) * W + x - delta.x];
        toScreen.MarkCopied(dest, delta);
        window = dest.Bounds();
        history += "move ";
      } else {
        bool full = !partialTakes || rng() % 3 == 0;
        Region clip(0, 0, W, H);
        if (!full) {
          int x1 = rng() % W, y1 = rng() % H;
          clip = Region(x1, y1, x1 + 1 + rng() % 40, y1 + 1 + rng() % 40).Intersect(clip);
        }
        UpdateRects u;
        tracker.TakeUpdate(u, clip);
        for (const Rect &d : u.copied)
          for (int dy = 0; dy < d.height(); ++dy) {
            // Within one rectangle the rows go in the safe direction, as a client's block copy does.
            int y = u.copyOffset.y > 0 ? d.bottom - 1 - dy : d.top + dy;
            for (int dx = 0; dx < d.width(); ++dx) {
              int x = u.copyOffset.x > 0 ? d.right - 1 - dx : d.left + dx;
              client[y * W + x] = client[(y - u.copyOffset.y) * W + x - u.copyOffset.x];
            }
          }
        for (const Rect &c : u.changed)
          for (int y = c.top; y < c.bottom; ++y)
            for (int x = c.left; x < c.right; ++x) client[y * W + x] = screen[y * W + x];
        history += full ? "take " : "part ";
        if (full) {
          ASSERT_TRUE(tracker.IsEmpty());
          ASSERT_EQ(screen, client) << "run " << run << ": " << history;
        }
      }
    }
  }
}

TEST(SimpleTracker, AppliedUpdatesReproduceTheScreen) { RunScreenModel(false); }

// A client that asks for parts of the screen: what it receives now must not overwrite the source of a
// copy that is still pending for it.
TEST(SimpleTracker, PartialTakesNeverSpoilAPendingCopy) { RunScreenModel(true); }
