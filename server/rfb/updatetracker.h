// Update trackers: where the screen changed and which areas were moved (copied), accumulated until a
// client's update thread takes them as lists of rectangles.
//
// A tracker has no lock of its own. A client's tracker is marked by the desktop thread (the fan-out) and
// taken by that client's update thread, both under the desktop's update lock; a tracker that an update
// thread takes into is its own, on its stack. Regions are passed and kept by value, never shared.
#ifndef UPDATETRACKER_H
#define UPDATETRACKER_H

#include <vector>

#include "rfbrect.h"
#include "rfbregion.h"

namespace rfb {

// What an update thread receives: CopyRect rectangles in an order that is safe to apply one after the
// other, the displacement of those copies, and the rectangles to send as pixel data.
struct UpdateRects {
  std::vector<Rect> copied;
  Point copyOffset;
  std::vector<Rect> changed;
};

class UpdateTracker {
public:
  virtual ~UpdateTracker() {}
  virtual void MarkChanged(const Region &region) = 0;
  // dest received the pixels that were at dest translated by -delta.
  virtual void MarkCopied(const Region &dest, const Point &delta) = 0;
};

class SimpleUpdateTracker : public UpdateTracker {
public:
  explicit SimpleUpdateTracker(bool useCopyRect = false);
  virtual ~SimpleUpdateTracker();

  virtual void MarkChanged(const Region &region);
  virtual void MarkCopied(const Region &dest, const Point &delta);

  virtual void SetCopyRectEnabled(bool enable);
  // Removes the part of the pending update inside clip and lists it into out.
  virtual void TakeUpdate(UpdateRects &out, const Region &clip);
  // Removes the part of the pending update inside clip and passes it to another tracker.
  virtual void TakeUpdate(UpdateTracker &to, const Region &clip);
  // Lists the whole pending update without removing it.
  virtual void PeekUpdate(UpdateRects &out);
  // Passes the whole pending update to another tracker without removing it.
  virtual void ForwardUpdate(UpdateTracker &to);
  virtual const Region &ChangedRegion() const;
  virtual const Region &CopiedRegion() const;
  virtual bool IsEmpty() const;
  virtual void Clear();

  const Point &CopyOffset() const { return copyOffset; }
  bool CopyRectEnabled() const { return copyTracking; }

protected:
  Region changed;
  Region copied;
  Point copyOffset;
  bool copyTracking;
};

// Passes on to its child only what lies inside its clip region; a copy whose source lies outside the clip
// reaches the child as a change.
class ClippedUpdateTracker : public UpdateTracker {
public:
  explicit ClippedUpdateTracker(UpdateTracker &child, const Region &clip = Region());
  virtual ~ClippedUpdateTracker();

  virtual void MarkChanged(const Region &region);
  virtual void MarkCopied(const Region &dest, const Point &delta);
  virtual void ReplaceClip(const Region &clip);

  const Region &Clip() const { return clip; }

protected:
  UpdateTracker &child;
  Region clip;
};

}  // namespace rfb

#endif
