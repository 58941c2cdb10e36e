#include "BundleSession.h"

#include <kavrin/model/Error.h>

namespace kavrin {

namespace {

class UnavailableOpener final : public ProjectOpener {
public:
    std::shared_ptr<ProjectSession> create(const QString&, const Project&) override { fail(); }
    std::shared_ptr<ProjectSession> open(const QString&) override { fail(); }

private:
    [[noreturn]] static void fail()
    {
        throw Error(QStringLiteral("This build of Kavrin has no project storage, so it cannot create or open projects."));
    }
};

} // namespace

std::shared_ptr<ProjectOpener> makeBundleOpener()
{
    return std::make_shared<UnavailableOpener>();
}

} // namespace kavrin
