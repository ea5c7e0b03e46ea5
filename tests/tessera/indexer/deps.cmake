set(TEST_DEPS tessera_reader tessera_log)
# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS DeleteQueueConcurrencyTest.* StamperTest.CountsFromItsStartWithoutDuplicatesAcrossThreads
    SegmentWriterConcurrency.* UpdaterTest.CommitSavesSegmentsLargestFirstInThePrettyForm
    UpdaterTest.AFullyDeletedSegmentLeavesMetaJsonAndItsFilesAreCollected
    UpdaterTest.UncommittedSegmentsAreMergedAndReachMetaJsonAtTheNextCommit
    UpdaterTest.AMergeWhoseSourcesWereRolledBackNeverReachesMetaJson IndexWriterTest.ConcurrentAddsWhileCommitting
    IndexWriterTest.WorkersAreNumberedForTheWritersLife IndexWriterTest.DroppingTheWriterWaitsForItsMerges
    IndexWriterTest.AWorkerErrorIsReturnedAndNothingIsLostAfterIt IndexWriterTest.RollbackAndDropDiscardWhatWasNotCommitted
    IndexWriterTest.AWorkerFailingOnItsOwnKillsTheWriter IndexWriterTest.RollbackWaitsForTheWorkOfTheOldUpdater)
# These use the shared segment fixture, whose names (fields, TestIndex) are also
# those of this folder's own fixture.
set(UNITY_APART crash_test.cpp index_writer_test.cpp segment_deletes_test.cpp segment_updater_test.cpp)
