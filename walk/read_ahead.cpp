#include "walk/read_ahead.h"

#include <utility>

namespace kuaisou {

ReadAheadFileServices::ReadAheadFileServices(const Walker::Factory &factory, WalkBounds bounds)
    : home_(factory()), walker_(factory, bounds) {}

const PlatformProfile &ReadAheadFileServices::profile() const {
    return home_->profile();
}

FindHandle ReadAheadFileServices::FindFirstFileA(std::string_view query, FindData &data) {
    const Expected<std::vector<FindData>> pass =
        walker_.call<std::vector<FindData>>([query = std::string(query)](FileServices &files) {
            std::vector<FindData> entries;
            FindData entry;
            const FindHandle handle = files.FindFirstFileA(query, entry);
            if (handle == kInvalidFindHandle)
                return entries;
            do
                entries.push_back(entry);
            while (files.FindNextFileA(handle, entry) != 0);
            files.FindClose(handle);
            return entries;
        });
    if (!pass.ok() || pass.value().empty())
        return kInvalidFindHandle;
    data = pass.value().front();
    return open_.add(Served{pass.value(), 1});
}

int ReadAheadFileServices::FindNextFileA(FindHandle handle, FindData &data) {
    Served *served = open_.find(handle);
    if (!served || served->next >= served->entries.size())
        return 0;
    data = served->entries[served->next++];
    return 1;
}

int ReadAheadFileServices::FindClose(FindHandle handle) {
    return open_.close(handle) ? 1 : 0;
}

void ReadAheadFileServices::beginSearch(WaitHook &hook) {
    walker_.beginSearch(hook);
}

void ReadAheadFileServices::endSearch() {
    walker_.endSearch();
    home_->endSearch();
}

int ReadAheadFileServices::GetDriveTypeA(std::string_view root) {
    return walker_.call<int>([root = std::string(root)](FileServices &files) { return files.GetDriveTypeA(root); })
        .optional()
        .value_or(0);
}

std::vector<std::string> ReadAheadFileServices::driveCandidates() {
    return walker_.call<std::vector<std::string>>([](FileServices &files) { return files.driveCandidates(); })
        .optional()
        .value_or(std::vector<std::string>{});
}

std::optional<std::int64_t> ReadAheadFileServices::fileLength(std::string_view path) {
    return walker_
        .call<std::optional<std::int64_t>>(
            [path = std::string(path)](FileServices &files) { return files.fileLength(path); })
        .optional()
        .value_or(std::nullopt);
}

std::string ReadAheadFileServices::programFolder() {
    return home_->programFolder();
}

std::string ReadAheadFileServices::thousandsSeparator() {
    return home_->thousandsSeparator();
}

bool ReadAheadFileServices::startOpener(std::string_view path) {
    return home_->startOpener(path);
}

std::vector<OpenFailure> ReadAheadFileServices::takeOpenFailures() {
    return home_->takeOpenFailures();
}

int ReadAheadFileServices::openerEndNotifier() const {
    return home_->openerEndNotifier();
}

std::unique_ptr<ReadAheadFileServices> makeReadAheadPlatformFileServices(WalkBounds bounds) {
    return std::make_unique<ReadAheadFileServices>([] { return makeWorkerFileServices(); }, bounds);
}

} // namespace kuaisou
