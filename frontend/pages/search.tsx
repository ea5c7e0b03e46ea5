import { PageFrame } from '@/components/PageFrame';
import styles from '@/styles/search.module.css';

// The idle view's centred block carries the frosted-glass module class.
export default function SearchPage() {
  return (
    <PageFrame page="search" className="flex items-center justify-center">
      <div className={styles.liquid_class} data-idle-block="" />
    </PageFrame>
  );
}
