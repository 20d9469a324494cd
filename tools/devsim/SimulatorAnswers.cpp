/*
 * Drives a request through the engine's callbacks in the order the engine calls them. Access
 * creates the RequestContext on its first call, feeds each body chunk to TakeBody, and runs
 * FinishRequest when no data is left, again after every suspension, where the phase says how far
 * it got. PrepareAnswer fixes the answer and records the request, QueueAnswer sends it whole or
 * through ReadAnswer, and Completed frees the context, records it if that never happened and
 * schedules any reboot the answer asked for.
 */
#include "devsim/SimulatorImpl.h"

#include <algorithm>
#include <cstring>

// A request's way through the simulator: the engine's callbacks, the body and its multipart
// parts, the answer the device's behaviour calls for (delayed, slowed, cut short), and the
// record a test reads back.

namespace zlk::devsim {
namespace {

constexpr std::size_t kPostBufferSize = 16384;

} // namespace

MHD_Result DeviceSimulator::Impl::Access(void* cls, MHD_Connection* connection, const char* url,
                                         const char* method, const char* version,
                                         const char* uploadData, std::size_t* uploadDataSize,
                                         void** conCls) {
    auto* self = static_cast<Impl*>(cls);
    auto* request = static_cast<RequestContext*>(*conCls);
    // The first call carries no body; returning MHD_YES lets the engine go on to the body.
    if (request == nullptr) {
        *conCls = self->BeginRequest(connection, url, method, version);
        return MHD_YES;
    }
    // Set when the connection was woken to give up; MHD_NO makes the engine close it without an
    // answer.
    if (request->aborted.load()) {
        return MHD_NO;
    }
    // Zeroing the size below tells the engine that the whole chunk was consumed.
    if (*uploadDataSize != 0) {
        self->TakeBody(*request, uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        return MHD_YES;
    }
    return self->FinishRequest(*request);
}

void DeviceSimulator::Impl::Completed(void* cls, MHD_Connection*, void** conCls,
                                      MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    // Takes ownership back from the engine, so the context is deleted on every way out.
    std::unique_ptr<RequestContext> request(static_cast<RequestContext*>(*conCls));
    *conCls = nullptr;
    if (!request) {
        return;
    }
    // Stalled requests and ones cut off before their body ended reach here unrecorded, with
    // answerStatus still 0.
    if (!request->recorded) {
        self->Record(*request);
    }
    // Only an answer actually queued triggers the reboot; the duration is read from the slot when
    // the timer fires.
    if (request->answer.rebootAfter && request->phase == RequestContext::Phase::Answered) {
        // Off the engine's thread: rebooting cuts connections and resumes suspended ones.
        const std::size_t device = request->device;
        self->loop_.At(Clock::now(), [self, device] {
            std::chrono::milliseconds duration{};
            {
                std::lock_guard lock(self->mutex_);
                duration = self->Slot(device).config.rebootDuration;
            }
            self->Reboot(device, duration);
        });
    }
}

MHD_Result DeviceSimulator::Impl::PostPart(void* cls, MHD_ValueKind, const char* key,
                                           const char* filename, const char* contentType,
                                           const char*, const char* data, std::uint64_t off,
                                           std::size_t size) {
    // The engine may deliver one part's value over several calls with a growing off. A call
    // extends the previous entry only when off is nonzero and the kind and name match, so a large
    // file delivered in chunks stays one FilePart, while a second part of the same name starts at
    // off 0 and gets an entry of its own.
    auto* request = static_cast<RequestContext*>(cls);
    RequestRecord& record = request->record;
    const std::string name = key != nullptr ? key : "";
    if (filename != nullptr) {
        const bool continues = off != 0 && request->lastPartIsFile && !record.files.empty() &&
                               record.files.back().fieldName == name;
        if (!continues) {
            record.files.push_back(
                {name, filename, contentType != nullptr ? contentType : "", 0, {}});
            request->fileHashes.emplace_back();
        }
        record.files.back().size += size;
        request->fileHashes.back().Update(data, size);
        request->lastPartIsFile = true;
    } else {
        const bool continues = off != 0 && !request->lastPartIsFile && !record.fields.empty() &&
                               record.fields.back().first == name;
        if (!continues) {
            record.fields.emplace_back(name, std::string());
        }
        record.fields.back().second.append(data, size);
        request->lastPartIsFile = false;
    }
    return MHD_YES;
}

ssize_t DeviceSimulator::Impl::ReadAnswer(void* cls, std::uint64_t pos, char* buffer,
                                          std::size_t max) {
    // Called by the engine for each block of a streamed answer, with pos counting the bytes
    // already sent.
    auto* stream = static_cast<AnswerStream*>(cls);
    if (stream->aborted.load()) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const std::size_t offset = static_cast<std::size_t>(pos);
    const std::size_t end = std::min(stream->body.size(), stream->cutAt);
    // Reaching cutAt before the body's end returns an error, and the engine drops the connection
    // short of the announced length: a 1000-byte body with cutAt 300 sends bytes 0 to 299 and then
    // breaks off.
    if (offset >= end) {
        return offset >= stream->body.size() ? MHD_CONTENT_READER_END_OF_STREAM
                                             : MHD_CONTENT_READER_END_WITH_ERROR;
    }
    std::size_t count = std::min(max, end - offset);
    // Pacing sends about 20 slices a second: rate 1000 gives 50-byte slices with 50 ms between
    // them. Until nextAt passes, the connection is suspended and 0 bytes are returned; a rate
    // under 20 still sends 1 byte per slice.
    if (stream->rate != 0) {
        const auto now = Clock::now();
        if (now < stream->nextAt) {
            stream->impl->SuspendUntil(stream->connection, stream->device, stream->nextAt,
                                       &stream->aborted);
            return 0;
        }
        const std::uint64_t slice = std::max<std::uint64_t>(1, stream->rate / 20);
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, slice));
        stream->nextAt = now + std::chrono::nanoseconds(count * 1000000000ULL / stream->rate);
    }
    std::memcpy(buffer, stream->body.data() + offset, count);
    return static_cast<ssize_t>(count);
}

RequestContext* DeviceSimulator::Impl::BeginRequest(MHD_Connection* connection, const char* url,
                                                    const char* method, const char* version) {
    auto request = std::make_unique<RequestContext>();
    request->impl = this;
    request->connection = connection;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    // The device comes from the context attached to the connection's socket; without one, the
    // request counts as device 0.
    if (info != nullptr && info->socket_context != nullptr) {
        request->device = static_cast<ConnectionContext*>(info->socket_context)->device;
    }
    RequestRecord& record = request->record;
    record.device = request->device;
    record.time = std::chrono::system_clock::now();
    record.method = method;
    record.path = url;
    record.version = version;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            static_cast<RequestRecord*>(cls)->headers.emplace_back(key,
                                                                   value != nullptr ? value : "");
            return MHD_YES;
        },
        &record);
    // Stays null for bodies the post processor cannot parse, and TakeBody then only counts and
    // hashes them.
    request->post =
        MHD_create_post_processor(connection, kPostBufferSize, &PostPart, request.get());
    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        stalled = request->device < devices_.size() && devices_[request->device]->behaviour.stalled;
    }
    if (stalled) {
        request->phase = RequestContext::Phase::Stalled;
        SuspendStalled(*request);
    }
    return request.release();
}

void DeviceSimulator::Impl::TakeBody(RequestContext& request, const char* data, std::size_t size) {
    RequestRecord& record = request.record;
    // Size and hash cover every byte, but only the first rawBodyLimit bytes are kept: with a limit
    // of 1024 and 1000 already stored, a 100-byte chunk adds only 24.
    record.bodySize += size;
    request.bodyHash.Update(data, size);
    if (record.body.size() < options_.rawBodyLimit) {
        record.body.append(data, std::min(size, options_.rawBodyLimit - record.body.size()));
    }
    // After a parse failure the processor is dropped, later chunks skip it, and multipartValid
    // stays false.
    if (request.post != nullptr && MHD_post_process(request.post, data, size) != MHD_YES) {
        MHD_destroy_post_processor(request.post);
        request.post = nullptr;
        request.record.multipartValid = false;
    }
}

MHD_Result DeviceSimulator::Impl::FinishRequest(RequestContext& request) {
    using Phase = RequestContext::Phase;
    // Receiving runs once; calls after a suspension skip to the phase left behind.
    if (request.phase == Phase::Receiving) {
        request.record.bodyComplete = true;
        if (request.post != nullptr) {
            // Destroying the processor reports whether parsing ended properly at the body's end.
            request.record.multipartValid = MHD_destroy_post_processor(request.post) == MHD_YES;
            request.post = nullptr;
        }
        request.record.bodySha256 = request.bodyHash.HexDigest();
        for (std::size_t i = 0; i < request.record.files.size(); ++i) {
            request.record.files[i].sha256 = request.fileHashes[i].HexDigest();
        }
        PrepareAnswer(request);
        // answerAt is set only once, so every resumption is measured against the same deadline
        // rather than restarting the delay.
        if (request.behaviour.replyDelay.count() > 0) {
            request.phase = Phase::Delaying;
            request.answerAt = Clock::now() + request.behaviour.replyDelay;
        }
    }
    if (request.phase == Phase::Delaying) {
        if (Clock::now() < request.answerAt) {
            SuspendUntil(request.connection, request.device, request.answerAt, &request.aborted);
            return MHD_YES;
        }
    }
    if (request.phase == Phase::Stalled) {
        SuspendStalled(request);
        return MHD_YES;
    }
    request.phase = Phase::Answered;
    return QueueAnswer(request);
}

void DeviceSimulator::Impl::PrepareAnswer(RequestContext& request) {
    {
        std::lock_guard lock(mutex_);
        DeviceSlot& slot = Slot(request.device);
        // Copied under mutex_, so a behaviour change made while this answer is delayed or streamed
        // does not affect it.
        request.behaviour = slot.behaviour;
        request.answer =
            BuildAnswer(slot.config, slot.version, Uptime(slot), request.behaviour, request.record);
        // A new version reported by the answer is stored in the slot for the answers that follow.
        if (!request.answer.newVersion.empty()) {
            slot.version = request.answer.newVersion;
        }
    }
    // Stalled requests leave without a record here; Completed records them when the connection
    // ends.
    if (request.behaviour.stalled) {
        request.phase = RequestContext::Phase::Stalled;
        return;
    }
    request.record.answerStatus = request.answer.status;
    Record(request);
}

MHD_Result DeviceSimulator::Impl::QueueAnswer(RequestContext& request) {
    const Answer& answer = request.answer;
    MHD_Response* response = nullptr;
    // Whole, unpaced answers go out from a copied buffer; cut or rate-limited ones stream through
    // ReadAnswer.
    if (answer.cutAt >= answer.body.size() && request.behaviour.bytesPerSecond == 0) {
        response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    } else {
        auto stream = std::make_unique<AnswerStream>();
        stream->impl = this;
        stream->device = request.device;
        stream->connection = request.connection;
        stream->body = answer.body;
        stream->cutAt = answer.cutAt;
        stream->rate = request.behaviour.bytesPerSecond;
        stream->nextAt = Clock::now();
        response = MHD_create_response_from_callback(answer.body.size(), 4096, &ReadAnswer,
                                                     stream.get(), &FreeAnswer);
        // From here the response owns the stream and frees it through FreeAnswer; if creation
        // failed, the unique_ptr deletes it.
        if (response != nullptr) {
            [[maybe_unused]] AnswerStream* ownedByResponse = stream.release();
        }
    }
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    const MHD_Result queued =
        MHD_queue_response(request.connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

void DeviceSimulator::Impl::Record(RequestContext& request) {
    // Set first so that Completed does not record the request a second time.
    request.recorded = true;
    if (options_.onRecord) {
        options_.onRecord(request.record);
    }
    {
        std::lock_guard lock(mutex_);
        // maxRecords 0 keeps nothing; otherwise the oldest record is dropped at the limit, so with
        // a limit of 2 and A, B stored, adding C leaves B, C.
        if (options_.maxRecords > 0) {
            if (records_.size() >= options_.maxRecords) {
                records_.pop_front();
            }
            records_.push_back(request.record);
        }
    }
    recordsChanged_.notify_all();
}

} // namespace zlk::devsim
