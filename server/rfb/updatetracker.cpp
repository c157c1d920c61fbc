#include "updatetracker.h"

namespace rfb {

SimpleUpdateTracker::SimpleUpdateTracker(bool useCopyRect) : copyTracking(useCopyRect) {}

SimpleUpdateTracker::~SimpleUpdateTracker() {}

void SimpleUpdateTracker::SetCopyRectEnabled(bool enable) { copyTracking = enable; }

void SimpleUpdateTracker::MarkChanged(const Region &region) { changed = changed.Union(region); }

void SimpleUpdateTracker::MarkCopied(const Region &dest, const Point &delta) {
  if (!copyTracking) {
    MarkChanged(dest);
    return;
  }
  if (dest.IsEmpty()) return;

  Region src = dest;
  src.Offset(delta.negate());
  Region overlap = src.Intersect(copied);

  if (overlap.IsEmpty()) {
    // The new copy does not continue the pending one: keep whichever covers more.
    long long newArea = dest.Bounds().area();
    long long oldArea = copied.IsEmpty() ? 0 : copied.Bounds().area();
    if (oldArea > newArea) {
      changed = changed.Union(dest);
      return;
    }
    // Changed pixels at the source arrive at the destination still to be sent.
    Region invalid = src.Intersect(changed);
    invalid.Offset(delta);
    changed = changed.Union(invalid).Union(copied);
    copied = dest.Subtract(invalid);
    copyOffset = delta;
    return;
  }

  // The new copy moves pixels that the pending copy already moves: combine both displacements for the
  // part whose pixels are still valid, everything else becomes changed.
  Region valid = overlap.Subtract(changed);
  valid.Offset(delta);
  changed = changed.Union(copied).Union(dest).Subtract(valid);
  copied = valid;
  copyOffset = copyOffset.translate(delta);
}

void SimpleUpdateTracker::TakeUpdate(UpdateRects &out, const Region &clip) {
  copied = copied.Subtract(changed);
  out.copied.clear();
  out.changed.clear();

  Region toSend = changed.Intersect(clip);
  changed = changed.Subtract(toSend);
  Region toCopy = copied.Intersect(clip);
  copied = copied.Subtract(toCopy);

  // The client writes toSend and toCopy now. A copy still pending for it must not read its source from
  // pixels written meanwhile: such parts are sent as pixel data instead.
  if (!copied.IsEmpty()) {
    Region conflict = copied;
    conflict.Offset(copyOffset.negate());
    conflict = conflict.Intersect(toSend.Union(toCopy));
    if (!conflict.IsEmpty()) {
      conflict.Offset(copyOffset);
      changed = changed.Union(conflict);
      copied = copied.Subtract(conflict);
    }
  }

  toSend.ListRects(out.changed, true, true);
  // Pixels moving right are listed right to left, moving down bottom to top, so that no copy overwrites a
  // source that a later one still reads.
  toCopy.ListRects(out.copied, copyOffset.x <= 0, copyOffset.y <= 0);
  out.copyOffset = copyOffset;
}

void SimpleUpdateTracker::TakeUpdate(UpdateTracker &to, const Region &clip) {
  Region copiedPart = copied.Intersect(clip);
  Region changedPart = changed.Intersect(clip);
  copied = copied.Subtract(copiedPart);
  changed = changed.Subtract(changedPart);
  if (!copiedPart.IsEmpty()) to.MarkCopied(copiedPart, copyOffset);
  if (!changedPart.IsEmpty()) to.MarkChanged(changedPart);
}

void SimpleUpdateTracker::PeekUpdate(UpdateRects &out) {
  out.copied.clear();
  out.changed.clear();
  out.copyOffset = copyOffset;
  copied.Subtract(changed).ListRects(out.copied, copyOffset.x <= 0, copyOffset.y <= 0);
  changed.ListRects(out.changed, true, true);
}

void SimpleUpdateTracker::ForwardUpdate(UpdateTracker &to) {
  if (!copied.IsEmpty()) to.MarkCopied(copied, copyOffset);
  if (!changed.IsEmpty()) to.MarkChanged(changed);
}

const Region &SimpleUpdateTracker::ChangedRegion() const { return changed; }

const Region &SimpleUpdateTracker::CopiedRegion() const { return copied; }

bool SimpleUpdateTracker::IsEmpty() const { return changed.IsEmpty() && copied.IsEmpty(); }

void SimpleUpdateTracker::Clear() {
  changed.Clear();
  copied.Clear();
}

ClippedUpdateTracker::ClippedUpdateTracker(UpdateTracker &child_, const Region &clip_)
    : child(child_), clip(clip_) {}

ClippedUpdateTracker::~ClippedUpdateTracker() {}

void ClippedUpdateTracker::MarkChanged(const Region &region) { child.MarkChanged(region.Intersect(clip)); }

void ClippedUpdateTracker::MarkCopied(const Region &dest, const Point &delta) {
  Region clipDest = dest.Intersect(clip);
  if (clipDest.IsEmpty()) return;
  // The part whose source also lies inside the clip can travel as a copy.
  Region moved = clipDest;
  moved.Offset(delta.negate());
  moved = moved.Intersect(clip);
  if (!moved.IsEmpty()) {
    moved.Offset(delta);
    child.MarkCopied(moved, delta);
  }
  Region rest = moved.IsEmpty() ? clipDest : clipDest.Subtract(moved);
  if (!rest.IsEmpty()) child.MarkChanged(rest);
}

void ClippedUpdateTracker::ReplaceClip(const Region &clip_) { clip = clip_; }

}  // namespace rfb
