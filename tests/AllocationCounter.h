#pragma once

// Counts heap allocations and frees made by the current thread while a scope is alive, so a
// test can prove that the audio path neither allocates nor frees.
namespace cv::test
{

class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    long allocations() const;
    long frees() const;

private:
    long startAllocations;
    long startFrees;
};

} // namespace cv::test
