import { Card, Notice, PageHeader } from "../components";
import { pageEntry } from "../frame/pages";

// A screen that a later build fills in; the frame and navigation around it are the real ones.
export function ComingSoon({ page }: { page: string }) {
    const entry = pageEntry(page);
    return (
        <div className="page">
            <PageHeader title={entry.label} />
            <Card>
                <Notice tone="info" icon={entry.icon}>
                    {entry.label} is coming in this build.
                </Notice>
            </Card>
        </div>
    );
}
