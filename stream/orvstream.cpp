#include "orvstream.h"

#include <limits.h>

#include <vector>

namespace {
// The default gather write copies pieces shorter than this into writes of up to kGatherBuffer bytes.
const size_t kGatherCopy = 4096;
const size_t kGatherBuffer = 65536;
}  // namespace

OrvStream::~OrvStream() {}

BOOL OrvStream::SendAll2(const char *first, int firstLength, const char *second, int secondLength) {
  return SendAll(first, firstLength) && SendAll(second, secondLength);
}

BOOL OrvStream::SendGather(const OrvPiece *pieces, int count) {
  if (count < 0) return FALSE;
  std::vector<char> staged;
  auto flush = [&]() -> BOOL {
    if (staged.empty()) return TRUE;
    const BOOL ok = SendAll(staged.data(), static_cast<int>(staged.size()));
    staged.clear();
    return ok;
  };
  for (int i = 0; i < count; ++i) {
    const OrvPiece &p = pieces[i];
    if (p.length == 0) continue;
    if (p.length > static_cast<size_t>(INT_MAX)) return FALSE;
    if (p.length >= kGatherCopy) {
      if (!flush() || !SendAll(p.data, static_cast<int>(p.length))) return FALSE;
      continue;
    }
    if (staged.size() + p.length > kGatherBuffer && !flush()) return FALSE;
    if (staged.capacity() == 0) staged.reserve(kGatherBuffer);
    staged.insert(staged.end(), p.data, p.data + p.length);
  }
  return flush();
}

namespace {

// A view of a stream that does not own it.
class LowerView : public OrvStream {
public:
  explicit LowerView(OrvStream *stream) : s(stream) {}
  BOOL ReadAll(char *buffer, int length) override { return s->ReadAll(buffer, length); }
  int ReadSome(char *buffer, int length) override { return s->ReadSome(buffer, length); }
  BOOL SendAll(const char *buffer, int length) override { return s->SendAll(buffer, length); }
  BOOL SendAll2(const char *first, int firstLength, const char *second, int secondLength) override {
    return s->SendAll2(first, firstLength, second, secondLength);
  }
  BOOL SendGather(const OrvPiece *pieces, int count) override { return s->SendGather(pieces, count); }
  BOOL SetTimeout(ULONG milliseconds) override { return s->SetTimeout(milliseconds); }
  BOOL Shutdown() override { return s->Shutdown(); }
  BOOL Close() override { return s->Close(); }
  const char *GetPeerName() override { return s->GetPeerName(); }
  const char *GetSockName() override { return s->GetSockName(); }
  int Descriptor() override { return s->Descriptor(); }

private:
  OrvStream *s;
};

}  // namespace

OrvStreamStack::OrvStreamStack(OrvStream *bottom) : layers{bottom}, top(bottom) {}

OrvStreamStack::~OrvStreamStack() {
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) delete *layer;
}

OrvStream *OrvStreamStack::LowerForNextLayer() { return new LowerView(top.load()); }

void OrvStreamStack::Push(OrvStream *layer) {
  layers.push_back(layer);
  top.store(layer);
}
