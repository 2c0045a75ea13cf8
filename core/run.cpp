#include "core/run.h"

#include <algorithm>
#include <cmath>

#include "analyzer/analyzer.h"
#include "kernels/dispatch.h"

namespace nrvqa {

namespace {

// Passes on the rows from `first` on: a continuation's frame before its range gives no row.
class FromFrame final : public RowConsumer {
public:
    FromFrame(int64_t first, RowConsumer& next) : first_(first), next_(next) {}

    bool row(const Row& row, const LumaView& luma) override {
        if (row.frame < first_) {
            return true;
        }
        ++delivered_;
        return next_.row(row, luma);
    }

    int64_t delivered() const { return delivered_; }

private:
    int64_t first_;
    RowConsumer& next_;
    int64_t delivered_ = 0;
};

// The sinks as the engine's consumer, when no event stage stands between them.
class ToSinks final : public RowConsumer {
public:
    explicit ToSinks(RowSink& sinks) : sinks_(sinks) {}
    bool row(const Row& row, const LumaView& luma) override { return sinks_.row(row, luma); }

private:
    RowSink& sinks_;
};

}  // namespace

double runRate(const std::optional<double>& asked, const SourceInfo& info) {
    if (asked) {
        return *asked;
    }
    if (info.fps && std::isfinite(*info.fps) && *info.fps > 0.0) {
        return *info.fps;
    }
    return static_cast<double>(DEFAULT_FPS);
}

RunPlan planRun(const RunRequest& request, const SourceInfo& info) {
    RunPlan plan;
    plan.fps = runRate(request.fps, info);
    plan.firstDelivered = request.start;
    plan.engine.kind = request.engine;
    plan.engine.threads = request.threads;
    plan.engine.fps = plan.fps;
    // A frame's values reach back two frames (the hits): a later range warms up with both.
    const int64_t warmUp =
        request.continuesFrom ? std::clamp<int64_t>(request.start - *request.continuesFrom, 0, 2) : 0;
    plan.engine.start = request.start - warmUp;
    plan.engine.periodOrigin = request.continuesFrom;
    if (request.frames) {
        plan.engine.frames = *request.frames + warmUp;
        plan.expectedRows = *request.frames;
    } else if (info.frameCount) {
        plan.expectedRows = std::max<int64_t>(0, *info.frameCount - request.start);
    }
    return plan;
}

RunResult runAnalysis(FrameSource& source, const RunPlan& plan, const Profile* events, RowSink& sinks) {
    RunResult result;
    if (events != nullptr) {
        EventStage stage(*events, plan.fps, sinks);
        FromFrame delivered(plan.firstDelivered, stage);
        result.outcome = analyse(source, plan.engine, delivered);
        stage.finish();
        result.worstEvent = stage.worst();
        result.delivered = delivered.delivered();
    } else {
        ToSinks direct(sinks);
        FromFrame delivered(plan.firstDelivered, direct);
        result.outcome = analyse(source, plan.engine, delivered);
        result.delivered = delivered.delivered();
    }
    for (size_t i = 0; i < metricCount; ++i) {
        result.carry[i] = result.outcome.firstMeasured[i].value_or(-1);
    }
    return result;
}

bool chooseKernelTarget(const std::string& name) { return selectTarget(name); }

}  // namespace nrvqa
