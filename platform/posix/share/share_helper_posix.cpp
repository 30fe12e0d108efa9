// Linux (glibc 2.34 and later: _Fork, close_range): a Unix stream socket
// between the program and each helper, the helper started by a double fork.

#include "platform/posix/share/share_helper_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace kuaisou {

namespace {

/// What a request asks the helper for.
enum class Request : std::uint8_t { Query = 1, Length, BeginRoot, EndSearch, LetGo };

/// The find record up to its names, sent as it is laid out: both ends are
/// the same program.
constexpr std::size_t kHeadBytes = offsetof(FindData, cFileName);

// Every message is a frame: its length (32 bits, in the machine's order),
// then its bytes. A request's bytes are its kind and its texts, each text its
// length and its bytes (requestBytes()); an answer's bytes are given with each
// kind below. Both sides write and read them with the functions here alone.

void putNumber(std::string &out, std::uint32_t n) {
    out.append(reinterpret_cast<const char *>(&n), sizeof n);
}

void putText(std::string &out, std::string_view text) {
    putNumber(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

std::string requestBytes(Request kind, std::initializer_list<std::string_view> texts = {}) {
    std::string out(1, static_cast<char>(kind));
    for (const std::string_view text : texts)
        putText(out, text);
    return out;
}

/// Reads what putNumber and putText wrote; `ok` turns false, for good, at
/// the first field the bytes do not hold.
struct Fields {
    std::string_view rest;
    bool ok = true;

    std::uint32_t number() {
        std::uint32_t n = 0;
        if (rest.size() < sizeof n) {
            ok = false;
            return 0;
        }
        std::memcpy(&n, rest.data(), sizeof n);
        rest.remove_prefix(sizeof n);
        return n;
    }

    std::string_view text() {
        const std::uint32_t size = number();
        if (!ok || rest.size() < size) {
            ok = false;
            return {};
        }
        const std::string_view text = rest.substr(0, size);
        rest.remove_prefix(size);
        return text;
    }
};

std::string frame(std::string_view bytes) {
    std::string out;
    out.reserve(sizeof(std::uint32_t) + bytes.size());
    putText(out, bytes);
    return out;
}

/// How a transfer on a socket ended. A failure says whose end it was: the
/// other end's (the helper ended, so the stream ended or was reset) or this
/// end's (the descriptor was closed under the transfer).
enum class Transfer {
    Whole,     ///< every byte went
    Broken,    ///< the other end ended, or the socket failed
    Withdrawn, ///< the descriptor is no longer open
};

Transfer failure() {
    return errno == EBADF ? Transfer::Withdrawn : Transfer::Broken;
}

Transfer writeAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: an end that has gone away is an error, not SIGPIPE.
        const ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure();
        if (n == 0)
            return Transfer::Broken;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Transfer::Whole;
}

Transfer readAll(int socket, char *into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read(socket, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure();
        if (n == 0)
            return Transfer::Broken;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return Transfer::Whole;
}

/// Reads one frame's bytes into `bytes`.
Transfer readFrame(int socket, std::string &bytes) {
    std::uint32_t size = 0;
    if (const Transfer head = readAll(socket, reinterpret_cast<char *>(&size), sizeof size); head != Transfer::Whole)
        return head;
    bytes.resize(size);
    return readAll(socket, bytes.data(), size);
}

/// The helper's first answer: its process id.
std::string helloAnswer() {
    const std::int32_t self = getpid();
    return {reinterpret_cast<const char *>(&self), sizeof self};
}

std::optional<std::int32_t> takeHello(std::string_view answer) {
    std::int32_t id = -1;
    if (answer.size() != sizeof id)
        return std::nullopt;
    std::memcpy(&id, answer.data(), sizeof id);
    return id;
}

/// A length's answer: one byte, 1 when there is a length, then the length
/// (64 bits).
void putLength(std::string &out, std::optional<std::int64_t> length) {
    out += static_cast<char>(length.has_value());
    const std::int64_t value = length.value_or(0);
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

std::optional<std::int64_t> takeLength(std::string_view answer) {
    std::int64_t length = 0;
    if (answer.size() != 1 + sizeof length || answer.front() == 0)
        return std::nullopt;
    std::memcpy(&length, answer.data() + 1, sizeof length);
    return length;
}

/// A query's answer: one byte, 1 when the enumeration opened, then each
/// entry from kFirstEntry on: its head, its name's length (16 bits) and
/// name, its alternate name's length (8 bits) and name.
constexpr std::size_t kFirstEntry = 1;

void putOpened(std::string &out, bool opened) {
    out += static_cast<char>(opened);
}

bool takeOpened(std::string_view answer) {
    return answer.size() >= kFirstEntry && answer.front() != 0;
}

void putEntry(std::string &out, const FindData &data) {
    out.append(reinterpret_cast<const char *>(&data), kHeadBytes);
    const auto name = static_cast<std::uint16_t>(strnlen(data.cFileName, sizeof data.cFileName));
    out.append(reinterpret_cast<const char *>(&name), sizeof name);
    out.append(data.cFileName, name);
    const auto alternate = static_cast<std::uint8_t>(strnlen(data.cAlternateFileName, sizeof data.cAlternateFileName));
    out += static_cast<char>(alternate);
    out.append(data.cAlternateFileName, alternate);
}

/// Fills `data` with the entry at `at` in `entries` and moves `at` past it;
/// false when no whole entry is left.
bool takeEntry(std::string_view entries, std::size_t &at, FindData &data) {
    std::uint16_t name = 0;
    if (entries.size() < at + kHeadBytes + sizeof name + 1)
        return false;
    std::memcpy(&name, entries.data() + at + kHeadBytes, sizeof name);
    const std::size_t alternateAt = at + kHeadBytes + sizeof name + name;
    if (name >= sizeof data.cFileName || entries.size() < alternateAt + 1)
        return false;
    const auto alternate = static_cast<std::uint8_t>(entries[alternateAt]);
    if (alternate >= sizeof data.cAlternateFileName || entries.size() < alternateAt + 1 + alternate)
        return false;
    data = FindData{};
    std::memcpy(static_cast<void *>(&data), entries.data() + at, kHeadBytes);
    std::memcpy(data.cFileName, entries.data() + at + kHeadBytes + sizeof name, name);
    std::memcpy(data.cAlternateFileName, entries.data() + alternateAt + 1, alternate);
    at = alternateAt + 1 + alternate;
    return true;
}

/// The helper's answer to one request: empty for the requests that only
/// tell it something.
std::string answer(FileServices &files, Request kind, Fields &fields) {
    std::string out;
    switch (kind) {
    case Request::Query: {
        const std::string query(fields.text());
        FindData data;
        const FindHandle handle = files.FindFirstFileA(query, data);
        putOpened(out, handle != kInvalidFindHandle);
        if (handle == kInvalidFindHandle)
            break;
        do
            putEntry(out, data);
        while (files.FindNextFileA(handle, data) != 0);
        files.FindClose(handle);
        break;
    }
    case Request::Length:
        putLength(out, files.fileLength(std::string(fields.text())));
        break;
    case Request::BeginRoot: {
        const std::string_view root = fields.text();
        files.beginRoot(root, fields.text());
        break;
    }
    case Request::EndSearch:
        files.endSearch();
        break;
    case Request::LetGo:
        // The mount table's answer is the caller's own; the call lets go of
        // the folders held open.
        files.GetDriveTypeA(fields.text());
        break;
    }
    return out;
}

} // namespace

int serveShareHelper(int socket) {
    // An answer to a program that has gone fails to be written; it ends the
    // loop, not the helper by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    struct stat info;
    if (fstat(socket, &info) != 0 || !S_ISSOCK(info.st_mode))
        return 2;
    std::unique_ptr<FileServices> files = makePlatformFileServices();
    // The first answer says the helper serves, and who it is.
    if (writeAll(socket, frame(helloAnswer())) != Transfer::Whole)
        return 1;
    std::string request;
    while (readFrame(socket, request) == Transfer::Whole) {
        if (request.empty())
            break;
        Fields fields{std::string_view(request).substr(1)};
        const std::string out = answer(*files, static_cast<Request>(request.front()), fields);
        if (!fields.ok || writeAll(socket, frame(out)) != Transfer::Whole)
            break;
    }
    // Its folders are closed before its end of the socket is: the program
    // learns that they are once it reads the end of the stream.
    files.reset();
    close(socket);
    return 0;
}

ShareHelperFileServices::ShareHelperFileServices(std::vector<std::string> command)
    : command_(std::move(command)), profile_{'/', false, std::string(1, '/')} {}

ShareHelperFileServices::~ShareHelperFileServices() {
    stop();
}

void ShareHelperFileServices::stop() {
    if (socket_ < 0)
        return;
    // The helper ends at the end of its stream, and its end of the socket
    // closes once it has closed its folders.
    shutdown(socket_, SHUT_WR);
    char rest[64];
    for (ssize_t n = 1; n > 0 || (n < 0 && errno == EINTR);)
        n = read(socket_, rest, sizeof rest);
    close(socket_);
    socket_ = -1;
    helper_ = -1;
}

bool ShareHelperFileServices::start() {
    return connect() != Exchange::NoHelper;
}

bool ShareHelperFileServices::launch() {
    if (command_.empty())
        return false;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // Everything the child needs is made before the fork: from a process
    // that runs threads, the child may make async-signal-safe calls only.
    std::vector<char *> argv;
    for (std::string &argument : command_)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    // A double fork: the child forks the helper and ends at once, so that the
    // helper is nobody's child here (no zombie is left when it ends, and no
    // wait for another child can collect it) and the wait below is short.
    // Being nobody's child, the helper cannot be ended with its parent
    // (PR_SET_PDEATHSIG would fire as the child ends): it ends at the end of
    // its stream instead, which the kernel gives it when this process ends.
    const pid_t child = fork();
    if (child == 0) {
        if (_Fork() != 0)
            _exit(0);
        // The helper's socket is its descriptor 3, kept across exec; every
        // other descriptor but the standard three is closed.
        if (ends[1] == kShareHelperSocket)
            fcntl(kShareHelperSocket, F_SETFD, 0);
        else if (dup2(ends[1], kShareHelperSocket) != kShareHelperSocket)
            _exit(127);
        close_range(kShareHelperSocket + 1, ~0U, 0);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return false;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    socket_ = ends[0];
    // A helper that could not be started never says it serves.
    std::string hello;
    const std::optional<std::int32_t> id =
        readFrame(socket_, hello) == Transfer::Whole ? takeHello(hello) : std::nullopt;
    if (!id) {
        stop();
        return false;
    }
    helper_ = *id;
    return true;
}

ShareHelperFileServices::Exchange ShareHelperFileServices::connect() {
    if (socket_ >= 0)
        return Exchange::Answered;
    if (!launch())
        return Exchange::NoHelper;
    if (!walk_)
        return Exchange::Answered;
    std::string ignored;
    return exchange(requestBytes(Request::BeginRoot, {walk_->first, walk_->second}), ignored);
}

ShareHelperFileServices::Exchange ShareHelperFileServices::exchange(std::string_view request, std::string &answer) {
    answer.clear();
    Transfer transfer = writeAll(socket_, frame(request));
    if (transfer == Transfer::Whole)
        transfer = readFrame(socket_, answer);
    switch (transfer) {
    case Transfer::Whole:
        return Exchange::Answered;
    case Transfer::Withdrawn:
        // The program closes every descriptor as it ends (D21), under a
        // worker's call too: the call is given up, and no helper is started
        // for a process that ends. The number may be another descriptor's by
        // now, so it is forgotten, not closed; the helper sees its stream
        // end.
        answer.clear();
        socket_ = -1;
        helper_ = -1;
        return Exchange::Cancelled;
    case Transfer::Broken:
        break;
    }
    answer.clear();
    stop();
    return Exchange::HelperLost;
}

// A call asked again goes to a new helper that has been told the walk, and
// is read whole again: nothing of a lost helper's half answer is kept, and
// nothing of a call is handed out before its whole answer is here.
ShareHelperFileServices::Exchange ShareHelperFileServices::call(std::string_view request, std::string &answer) {
    Exchange outcome = Exchange::HelperLost;
    for (int attempt = 0; attempt < kAttempts && outcome == Exchange::HelperLost; ++attempt) {
        outcome = connect();
        if (outcome == Exchange::Answered)
            outcome = exchange(request, answer);
    }
    return outcome;
}

void ShareHelperFileServices::tell(std::string_view request) {
    if (socket_ < 0)
        return;
    std::string ignored;
    exchange(request, ignored);
}

FindHandle ShareHelperFileServices::FindFirstFileA(std::string_view query, FindData &data) {
    Enumeration enumeration;
    if (call(requestBytes(Request::Query, {query}), enumeration.entries) != Exchange::Answered ||
        !takeOpened(enumeration.entries))
        return kInvalidFindHandle;
    enumeration.next = kFirstEntry;
    if (!takeEntry(enumeration.entries, enumeration.next, data))
        return kInvalidFindHandle;
    return open_.add(std::move(enumeration));
}

int ShareHelperFileServices::FindNextFileA(FindHandle handle, FindData &data) {
    Enumeration *enumeration = open_.find(handle);
    return enumeration && takeEntry(enumeration->entries, enumeration->next, data) ? 1 : 0;
}

int ShareHelperFileServices::FindClose(FindHandle handle) {
    return open_.close(handle) ? 1 : 0;
}

void ShareHelperFileServices::beginRoot(std::string_view root, std::string_view pattern) {
    walk_.emplace(root, pattern);
    tell(requestBytes(Request::BeginRoot, {root, pattern}));
}

void ShareHelperFileServices::endSearch() {
    walk_.reset();
    tell(requestBytes(Request::EndSearch));
}

int ShareHelperFileServices::GetDriveTypeA(std::string_view root) {
    tell(requestBytes(Request::LetGo, {root}));
    return 0;
}

std::optional<std::int64_t> ShareHelperFileServices::fileLength(std::string_view path) {
    std::string answer;
    if (call(requestBytes(Request::Length, {path}), answer) != Exchange::Answered)
        return std::nullopt;
    return takeLength(answer);
}

} // namespace kuaisou
