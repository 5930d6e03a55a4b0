import { Typography } from 'antd';

// Stands in for the capture gallery until it is built.
export function HomePlaceholder() {
  return (
    <section
      className="flex h-full items-center justify-center"
      data-testid="home-placeholder"
    >
      <Typography.Title level={3} style={{ margin: 0 }}>
        KelvoAI截图
      </Typography.Title>
    </section>
  );
}
