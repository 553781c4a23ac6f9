/*
 * Joins the signaling side of a peer connection to the worker that runs its transports:
 * descriptions are built and read here under mutex_, and the outcome goes to the worker. The
 * offering side calls createOffer, setLocalDescription and then setRemoteDescription with the
 * answer. The answering side calls setRemoteDescription, createAnswer and then
 * setLocalDescription, which starts its media. Reports from the worker come back under a separate
 * callbackMutex_ and are passed on to the application's callbacks.
 */
#include "rtc/peer_connection.hpp"

#include <mutex>
#include <utility>

#include "callback/threads.hpp"
#include "crypto/random.hpp"
#include "dtls/context.hpp"
#include "facade/data_channel.hpp"
#include "facade/remote_track.hpp"
#include "facade/transceiver.hpp"
#include "ice/agent.hpp"
#include "pc/jsep.hpp"
#include "pc/signaling.hpp"
#include "pc/transport_worker.hpp"
#include "sctp/channels.hpp"
#include "sdp/description.hpp"

// A candidate takes up a line of the description, so the line limit also bounds the number of
// candidates.
static_assert(rtc::ice::kMaxRemoteCandidates >= rtc::sdp::kMaxLines,
              "the agent keeps every candidate that a description can list");
namespace rtc {
namespace {

using facade::TransceiverImpl;

// Carries nothing; it lets the track callback receive a receiver that is not null.
class NoReceiverState : public RtpReceiver {};

class PeerConnectionImpl : public PeerConnection {
public:
    // local_ is filled in before the worker is made, because the worker takes its ICE credentials
    // from there. The fingerprint has to be read before dtlsContext is moved away.
    PeerConnectionImpl(CodecRegistry codecs, Settings settings, std::shared_ptr<dtls::Context> dtlsContext)
        : codecs_(std::move(codecs)),
          channels_(std::make_shared<sctp::DataChannels>(settings.dataChannelsDetached())) {
        local_.ufrag = crypto::randomLetters(16);
        local_.pwd = crypto::randomLetters(32);
        local_.fingerprint = dtlsContext->certificate()->fingerprint();
        // The shift clears the top bit, so the session id also fits a signed 64-bit number.
        local_.sessionId = crypto::randomU64() >> 1;
        // The callbacks capture `this` and touch only callbackMutex_ and the fields it guards,
        // which are initialised before the constructor's body runs.
        worker_ = std::make_unique<pc::TransportWorker>(
            std::move(dtlsContext), ice::Credentials{local_.ufrag, local_.pwd}, channels_, codecs_,
            pc::TransportWorker::Events{
                .iceStateChanged = [this](IceConnectionState s) { reportIceState(s); },
                .trackArrived =
                    [this](std::shared_ptr<media::RemoteTrackQueue> queue) {
                        reportTrack(std::make_shared<facade::RemoteTrackImpl>(std::move(queue)));
                    },
            });
        // Known only once the worker exists, and needed before the first offer or answer is
        // written.
        local_.candidates = worker_->localCandidates();
    }

    void onIceConnectionStateChange(std::function<void(IceConnectionState)> callback) override {
        std::lock_guard lock(callbackMutex_);
        iceCallback_ = std::move(callback);
    }

    void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) override {
        sctp::DataChannels::ArrivalCallback arrival;
        // An empty callback stays empty here. Wrapped in the lambda it would look set, and calling
        // it would throw std::bad_function_call.
        if (callback)
            arrival = [callback = std::move(callback)](std::shared_ptr<sctp::Channel> channel) {
                callback(std::make_shared<facade::DataChannelImpl>(std::move(channel)));
            };
        channels_->onChannelArrived(std::move(arrival));
    }

    void onTrack(std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> callback) override {
        std::lock_guard lock(callbackMutex_);
        trackCallback_ = std::move(callback);
    }

    std::pair<std::shared_ptr<DataChannel>, Error> createDataChannel(const std::string& label,
                                                                     const DataChannelInit& init) override {
        auto [channel, err] = channels_->create(label, init);
        if (err) return {nullptr, err};
        return {std::make_shared<facade::DataChannelImpl>(std::move(channel)), Error()};
    }

    std::pair<std::shared_ptr<Transceiver>, Error> addTransceiver(MediaKind kind) override {
        auto records = codecs_.byKind(kind);
        if (records.empty())
            return {nullptr, Error("InvalidAccessError: no " + std::string(toString(kind)) +
                                   " codec is registered for a send-and-receive transceiver")};
        pc::LocalTrack track;
        track.ssrc = media::Ssrc(crypto::randomU32());
        if (track.ssrc == media::Ssrc(0)) return {nullptr, Error("InvalidAccessError: drew SSRC 0 for the local track")};
        track.id = crypto::randomLetters(16);
        track.label = crypto::randomLetters(16);
        auto transceiver = std::make_shared<TransceiverImpl>(kind, Direction::SendRecv, track, false);
        std::lock_guard lock(mutex_);
        transceivers_.push_back(transceiver);
        return {transceiver, Error()};
    }

    std::pair<SessionDescription, Error> createOffer() override {
        std::lock_guard lock(mutex_);
        std::vector<pc::MediaState> media;
        for (size_t i = 0; i < transceivers_.size(); ++i) {
            auto& t = transceivers_[i];
            // The mid is the position in the list, so two transceivers get "0" and "1". The list
            // only ever grows at its end, so a later offer numbers them the same way.
            t->setMid(std::to_string(i));
            media.push_back({t->kind(), t->direction(), t->mid(), t->track(), false});
        }
        SessionDescription offer{SdpType::Offer, sdp::write(pc::buildOffer(local_, media, codecs_.byKind(MediaKind::Audio)))};
        // Kept for setLocalDescription, which accepts only this exact text as an offer.
        lastOffer_ = offer.sdp;
        return {offer, Error()};
    }

    std::pair<SessionDescription, Error> createAnswer() override {
        std::lock_guard lock(mutex_);
        // Both conditions are met by a remote offer that setRemoteDescription accepted, which also
        // filled answerMedia_.
        if (signaling_ != SignalingState::HaveRemoteOffer || !remoteSession_)
            return {{}, Error("InvalidStateError: no remote offer to answer")};
        auto [answer, err] = pc::buildAnswer(local_, *remoteSession_, answerMedia_, codecs_.byKind(MediaKind::Audio));
        if (err) return {{}, err};
        SessionDescription description{SdpType::Answer, sdp::write(answer)};
        lastAnswer_ = description.sdp;
        return {description, Error()};
    }

    Error setLocalDescription(const SessionDescription& description) override {
        std::lock_guard lock(mutex_);
        const std::string& expected = description.type == SdpType::Offer ? lastOffer_ : lastAnswer_;
        // The text is not parsed here, so an edit by the application would have no effect on the
        // transports; it is refused instead of being ignored. Types other than offer and answer
        // skip the comparison and are left to the state check.
        if ((description.type == SdpType::Offer || description.type == SdpType::Answer) &&
            description.sdp != expected)
            return Error("InvalidModificationError: the description differs from the one this peer created");
        auto [next, err] = pc::nextSignalingState(signaling_, pc::DescriptionOp::SetLocal, description.type);
        if (err) return err;
        signaling_ = next;
        if (description.type == SdpType::Answer && remoteSession_) {
            // Media and the association start only once the answer is in place.
            worker_->startMedia(pc::incomingStreams(*remoteSession_, answerMedia_));
            // The answering side's association starts here, the offering side's in
            // setRemoteDescription.
            if (remoteSession_->hasApplication) worker_->startAssociation();
        }
        return Error();
    }

    Error setRemoteDescription(const SessionDescription& description) override {
        std::lock_guard lock(mutex_);
        // Parsing, the state check and reading the session can each fail, and all come before the
        // first assignment, so a refused description leaves the connection as it was.
        auto [parsed, parseErr] = sdp::parse(description.sdp);
        if (parseErr) return parseErr;
        auto [next, stateErr] = pc::nextSignalingState(signaling_, pc::DescriptionOp::SetRemote, description.type);
        if (stateErr) return stateErr;
        bool isOffer = description.type == SdpType::Offer;
        auto [remote, remoteErr] = pc::readRemoteSession(parsed, isOffer);
        if (remoteErr) return remoteErr;
        signaling_ = next;
        remoteSession_ = remote;

        // Only an offer gets an answer, so answerMedia_ is left alone when an answer arrives.
        if (isOffer) pairTransceivers(remote);
        pc::TransportRoles roles = pc::transportRoles(isOffer, remote.firstSetup);
        pc::TransportPlan plan{roles.ice, roles.dtls, remote};
        worker_->startTransports(std::move(plan));
        // The offering side has both descriptions now. After an offer the association waits until
        // the local answer is set. The transports are started first in either case.
        if (description.type == SdpType::Answer && remote.hasApplication) worker_->startAssociation();
        return Error();
    }

    SignalingState signalingState() const override {
        std::lock_guard lock(mutex_);
        return signaling_;
    }

    IceConnectionState iceConnectionState() const override {
        std::lock_guard lock(callbackMutex_);
        return iceState_;
    }

private:
    // Call with mutex_ held. Decides for each remote media section whether an existing transceiver
    // serves it or a new one that only receives is added.
    void pairTransceivers(const pc::RemoteSession& remote) {
        std::vector<pc::TransceiverSlot> slots;
        // Slot i describes transceivers_[i], so the index in `taken` can be used on the list
        // directly. A transceiver is free only if the application added it and it has no mid yet,
        // as a mid ties it to a media section.
        for (const auto& t : transceivers_)
            slots.push_back({t->kind(), !t->addedByStack() && t->mid().empty(), t->track()});
        auto answers = pc::pairTransceivers(remote.media, slots, !codecs_.byKind(MediaKind::Audio).empty());
        // Drops what an earlier offer left. A section that gets no answer keeps nullopt, so the
        // positions still match those of the remote media.
        answerMedia_.assign(answers.size(), std::nullopt);
        for (size_t i = 0; i < answers.size(); ++i) {
            if (!answers[i]) continue;
            const auto& [state, taken] = *answers[i];
            if (taken) {
                transceivers_[*taken]->setMid(state.mid);
            } else {
                auto added = std::make_shared<TransceiverImpl>(state.kind, Direction::RecvOnly, std::nullopt, true);
                added->setMid(state.mid);
                // Appending keeps the indexes in later answers valid: if section 0 takes slot 0
                // and section 1 takes none, the new transceiver lands at index 1 or beyond.
                transceivers_.push_back(added);
            }
            answerMedia_[i] = state;
        }
    }

    void reportIceState(IceConnectionState state) {
        // The callback is copied under the lock and run without it, so it may call
        // iceConnectionState() or set another callback without deadlock. The state is stored
        // first, so the callback does not read an older one.
        std::function<void(IceConnectionState)> callback;
        {
            std::lock_guard lock(callbackMutex_);
            iceState_ = state;
            callback = iceCallback_;
        }
        if (callback) callback::runDetached([callback, state] { callback(state); });
    }

    void reportTrack(std::shared_ptr<RemoteTrack> track) {
        std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> callback;
        {
            std::lock_guard lock(callbackMutex_);
            callback = trackCallback_;
        }
        // Without a callback the track is let go here and not kept for a later onTrack, so the
        // application has to set one before media starts.
        if (callback)
            callback::runDetached([callback, track] { callback(track, std::make_shared<NoReceiverState>()); });
    }

    CodecRegistry codecs_;
    std::shared_ptr<sctp::DataChannels> channels_;
    pc::LocalTransport local_;

    // Guards the fields from here to answerMedia_. It is not recursive, so private helpers rely on
    // the caller's lock.
    mutable std::mutex mutex_;
    SignalingState signaling_ = SignalingState::Stable;
    std::string lastOffer_;
    std::string lastAnswer_;
    std::optional<pc::RemoteSession> remoteSession_;
    std::vector<std::shared_ptr<TransceiverImpl>> transceivers_;
    // One entry for each media section of the remote offer, in its order; nullopt where the
    // section is not answered.
    std::vector<std::optional<pc::MediaState>> answerMedia_;

    // Separate from mutex_, which is held during calls into the worker, so that a report from the
    // worker need not wait for a signaling call to end.
    mutable std::mutex callbackMutex_;
    IceConnectionState iceState_ = IceConnectionState::New;
    std::function<void(IceConnectionState)> iceCallback_;
    std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> trackCallback_;

    // Last, so the worker stops before anything it calls into goes away.
    std::unique_ptr<pc::TransportWorker> worker_;
};

}  // namespace

Factory::Factory(CodecRegistry codecs, Settings settings) : codecs_(std::move(codecs)), settings_(settings) {}

std::pair<std::shared_ptr<PeerConnection>, Error> Factory::newPeerConnection(const Configuration&) const {
    auto [certificate, err] = dtls::Certificate::generate();
    if (err) return {nullptr, err};
    // Before the offer or the answer is out, so that the handshake finds everything ready.
    auto [context, contextErr] = dtls::Context::create(std::move(certificate));
    if (contextErr) return {nullptr, Error("UnknownError: " + contextErr.text())};
    // The codecs and settings are copied, so the connection does not need the factory to outlive
    // it.
    return {std::make_shared<PeerConnectionImpl>(codecs_, settings_, std::move(context)), Error()};
}

}  // namespace rtc
