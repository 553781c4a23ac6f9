#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rtc/error.hpp"
#include "sctp/association_link.hpp"
#include "sctp/dcep.hpp"
#include "sctp/identifiers.hpp"
#include "sctp/raw_stream.hpp"

namespace rtc::sctp {

// One data channel on one SCTP stream, announced by (or to) the peer with `open`; the
// public data channel wraps it. Its state is guarded by the link's lock: the
// application's calls take it, the stack's calls below expect it held.
class Channel {
public:
    static std::shared_ptr<Channel> make(dcep::Open open, bool detached, std::shared_ptr<AssociationLink> link,
                                         std::shared_ptr<ReceiveBudget> budget);

    const std::string& label() const { return open_.label; }
    void onOpen(std::function<void()> callback);
    // Stored only: in detached mode a channel never reports its closing.
    void onClose(std::function<void()> callback);
    std::pair<std::shared_ptr<RawStream>, Error> detach();
    Error send(std::span<const uint8_t> binaryMessage);

    const dcep::Open& announcement() const { return open_; }
    // The stream carries the channel from now on, sent with the announced reliability.
    void assignStream(StreamId stream);
    // Marks the channel open and starts its open callback on a thread of its own.
    void markOpen();
    // One whole application message from the peer.
    void deliver(Ppid ppid, std::vector<uint8_t> message);
    // The peer reset its stream: reads end with "EOF", sends with "Stream closed".
    void remoteClosed();
    void associationEnded(Error reason);

private:
    Channel(dcep::Open open, bool detached, std::shared_ptr<AssociationLink> link);
    void startOpenCallback();

    const dcep::Open open_;
    const bool detached_;
    const std::shared_ptr<AssociationLink> link_;
    std::shared_ptr<RawStream> raw_;
    std::optional<StreamId> stream_;
    SendOptions sendOptions_;
    bool isOpen_ = false;
    bool writeClosed_ = false;
    std::function<void()> openCallback_;
    bool openCallbackRan_ = false;
    std::function<void()> closeCallback_;
};

}  // namespace rtc::sctp
