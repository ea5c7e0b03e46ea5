# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS
    MetaFileWatcher.*
    WatchEventRouter.*
    ManagedDirectoryTest.GarbageCollectionWaitsForTheMetaLock
    MmapDirectoryTest.WaitingMetaLockReturnsOnlyAfterTheHolderReleases
    MmapDirectoryTest.GuardIsOwnerOnlyAndAWaiterAfterADeletedLockFileGetsIn)
