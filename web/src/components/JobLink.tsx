import { Link } from 'react-router';

/** "#<id>", linking to the job's page. */
export function JobLink({ id }: { id: number }) {
  return (
    <Link to={`/jobs/${id}`} className="font-mono text-accent hover:underline">
      #{id}
    </Link>
  );
}
