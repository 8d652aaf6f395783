#pragma once

#include "platform/data/datapacket.h"
#include "platform/data/dataset.h"

// An in-memory data set filled only with data packets. Its fields are declared by its
// owner; SetData binds them to the packet's fields by name and replaces the whole content.
class HOSTKIT_EXPORT TClientDataSet : public TDataSet {
public:
  TClientDataSet();
  ~TClientDataSet() override;
  // Throws EDatabaseError naming the field when a declared field is missing from the packet
  // or has another type (or a string of another size); the content is then left as it was.
  // Fields are matched by name regardless of case; packet fields beyond them are ignored.
  // Afterwards the data set is open on the packet's rows and its current row is the first.
  void SetData(const DataPacket& packet);

protected:
  void DoOpen() override;
  bool DoFetch(int count) override;

private:
  std::vector<std::vector<QVariant>> m_pending;  // rows handed to the next DoOpen
};
