#include "orvstream.h"

OrvStream::~OrvStream() {}

BOOL OrvStream::SendAll2(const char *first, int firstLength, const char *second, int secondLength) {
  return SendAll(first, firstLength) && SendAll(second, secondLength);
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
